#pragma once

#include "platform/AccessibilityTrust.h"
#include "ui/UiServices.h"

#include <QStringList>

namespace kelto::test {

class FakePillRecorder final : public ui::PillRecorder {
    Q_OBJECT
public:
    QVector<float> bands;
    QString status = QStringLiteral("Listening...");
    bool recording = true;
    struct Edit {
        QString text;
        std::optional<int> cursor;
    };
    QList<Edit> manualEdits;
    struct CursorMove {
        QString text;
        int location;
        int length;
    };
    QList<CursorMove> cursorMoves;
    int languageSwitches = 0;

    void setBands(QVector<float> b)
    {
        bands = std::move(b);
        emit changed();
    }
    QVector<float> frequencyBands() const override { return bands; }
    QString statusText() const override { return status; }
    bool isRecording() const override { return recording; }
    void syncManualEdit(const QString& text, std::optional<int> cursor) override { manualEdits.append({text, cursor}); }
    void setCursor(const QString& text, int location, int length) override { cursorMoves.append({text, location, length}); }
    void switchLanguageLive() override { ++languageSwitches; }
};

class FakeLanguages final : public ui::LanguageSelection {
    Q_OBJECT
public:
    QList<ui::LanguageEntry> list{{QStringLiteral("en-US"), QStringLiteral("English (US)")},
                                  {QStringLiteral("en-IN"), QStringLiteral("English (India)")},
                                  {QStringLiteral("de-DE"), QStringLiteral("German")}};
    QString selected = QStringLiteral("en-US");
    QList<ui::LanguageEntry> supportedLanguages() const override { return list; }
    QString selectedLanguageLocale() const override { return selected; }
    void setSelectedLanguageLocale(const QString& locale) override
    {
        selected = locale;
        emit changed();
    }
    QString detectedLanguageName() const override
    {
        for (const auto& l : list)
            if (l.id == selected)
                return l.name;
        return QStringLiteral("English");
    }
};

class FakeTrust final : public AccessibilityTrust {
public:
    bool trusted = false;
    int prompts = 0;
    int opens = 0;
    QStringList calls;
    bool isProcessTrusted(bool prompt) override
    {
        if (prompt) {
            ++prompts;
            calls << QStringLiteral("prompt");
        }
        return trusted;
    }
    void openSettings() override
    {
        ++opens;
        calls << QStringLiteral("open");
    }
};

} // namespace kelto::test
