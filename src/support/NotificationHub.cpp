/*
 * Keeps observers in a map by id and calls those whose name matches a post. Each registration
 * hands back a token, and resetting that token erases the entry.
 */
#include "support/NotificationHub.h"

#include <vector>

namespace kelto {

void NotificationHub::Token::reset()
{
    if (hub_) {
        hub_->remove(id_);
        hub_.reset();
    }
}

NotificationHub::Token NotificationHub::observe(const QString& name, Observer observer)
{
    const quint64 id = nextId_++;
    observers_.emplace(id, std::make_pair(name, std::make_shared<Observer>(std::move(observer))));
    return Token(this, id);
}

void NotificationHub::post(const QString& name, const QVariantMap& userInfo)
{
    // Copy first: an observer may add or remove observations while being called.
    std::vector<std::pair<quint64, std::shared_ptr<Observer>>> targets;
    for (const auto& [id, entry] : observers_)
        if (entry.first == name)
            targets.emplace_back(id, entry.second);
    // The id is looked up again because an earlier observer may have removed this one. The shared
    // pointer in the copy keeps a function alive even if it removes itself while running.
    // Observers added during the post wait for the next one.
    for (const auto& [id, observer] : targets)
        if (observers_.count(id))
            (*observer)(userInfo);
}

void NotificationHub::remove(quint64 id) { observers_.erase(id); }

} // namespace kelto
