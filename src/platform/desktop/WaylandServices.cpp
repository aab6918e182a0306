#include "platform/desktop/WaylandServices.h"

#include "platform/FocusedWindowWorkspace.h"
#include "platform/NullPlatformServices.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcInput, "org.kelto.Kelto.Platform")

bool isKeyboardRoad(InputRoad road)
{
    return road == InputRoad::shortcut || road == InputRoad::holdKey || road == InputRoad::keyWatch;
}

// The mechanism whose key events serve the hold key, double taps and Escape: one source only,
// so that no key arrives twice.
std::optional<InputMechanism> monitorsMechanism(const InputMethods& m)
{
    if (m.keyWatch == KeyWatchMethod::evdev)
        return InputMechanism::evdev;
    return mechanismOf(m, InputRoad::holdKey);
}
} // namespace

WaylandServices::WaylandServices(MethodContext context)
    : context_(std::move(context)), selection_(probeSessionOffers(context_))
{
    // Queued: the failing method is still running its own code when it says so.
    context_.methodFailedLater = [this] {
        QTimer::singleShot(0, laterChecks_.get(), [this] { checkMethodFailures(); });
    };
    apply({InputRoad::shortcut, InputRoad::holdKey, InputRoad::keyWatch, InputRoad::paste, InputRoad::clipboard,
           InputRoad::target});
    qCInfo(lcInput, "Input methods: %s", qPrintable(describe(methods()).join(QStringLiteral("; "))));
    for (const RoadStatus& road : methods().roads)
        if (!road.works)
            logMissingRoad(road);
}

void WaylandServices::logMissingRoad(const RoadStatus& road)
{
    qCInfo(lcInput, "%s: %s", qPrintable(roadName(road.road)), qPrintable(road.reason));
    logSteps(road);
}

void WaylandServices::logSteps(const RoadStatus& road)
{
    // What Settings and the input access window say to do, for whoever reads the log.
    if (!road.works && !road.steps.isEmpty())
        qCInfo(lcInput, "%s, what to do: %s", qPrintable(roadName(road.road)), qPrintable(road.steps));
}

WaylandServices::~WaylandServices()
{
    // The routed services release what their callers set up before the methods under them go.
    paste_.reset();
    monitors_.reset();
    hotKeys_.reset();
    keyboards_.clear();
}

QStringList WaylandServices::describe(const InputMethods& methods)
{
    QStringList lines;
    for (const RoadStatus& road : methods.roads)
        lines << QStringLiteral("%1: %2").arg(roadName(road.road), road.method);
    return lines;
}

void WaylandServices::methodFailed(InputMechanism mechanism, const QString& reason)
{
    const InputMethods before = methods();
    const QList<InputRoad> changed = selection_.markFailed(mechanism, reason);
    if (changed.isEmpty())
        return;
    for (InputRoad road : changed) {
        qCWarning(lcInput, "%s: %s failed (%s); now: %s", qPrintable(roadName(road)),
                  qPrintable(before.status(road).method), qPrintable(reason),
                  qPrintable(methods().status(road).method));
        logSteps(methods().status(road));
    }
    apply(changed);
}

bool WaylandServices::isProcessTrusted(bool prompt)
{
    checkMethodFailures();
    SessionOffers offers = selection_.offers();
    probeLocalOffers(offers);
    readShortcutChoices(offers, context_);
    const InputMethods before = methods();
    const QList<InputRoad> changed = selection_.recheck(std::move(offers));
    if (!changed.isEmpty()) {
        for (InputRoad road : changed)
            qCInfo(lcInput, "%s: now %s (was %s)", qPrintable(roadName(road)),
                   qPrintable(methods().status(road).method), qPrintable(before.status(road).method));
        apply(changed);
    }
    // Typing into other windows is what needs permission; a dictation may be started without
    // Kelto's own shortcut (the desktop's shortcut, the command line), so that is no condition.
    const InputMethods& m = methods();
    if (const std::optional<MissingConsent> consent = pasteConsent_ ? pasteConsent_() : std::nullopt) {
        // The prompting check is the user's "ask me again" (the input access window's Check Again).
        if (prompt && !consent->asking && pasteAskAgain_)
            pasteAskAgain_();
        return false;
    }
    return m.paste != PasteMethod::none && m.clipboard != ClipboardMethod::none;
}

std::optional<InputMethods> WaylandServices::inputMethods() const
{
    InputMethods m = selection_.current();
    // The desktop asked the user and has no answer yet, or the user said no: say so where the
    // user looks.
    if (const std::optional<MissingConsent> consent = pasteConsent_ ? pasteConsent_() : std::nullopt) {
        RoadStatus& paste = m.roads[int(InputRoad::paste)];
        paste.works = false;
        paste.reason = consent->reason;
        const QString answer = QStringLiteral("on GNOME turn on \"Allow Remote Interaction\" and choose Share; on KDE "
                                              "Plasma choose Allow.");
        paste.steps = consent->asking
            ? QStringLiteral("Answer the desktop's dialog about Kelto controlling the keyboard: ") + answer
            : QStringLiteral("Choose Check Again: the desktop asks once more whether Kelto may control the "
                             "keyboard; ") +
                answer;
    }
    return m;
}

void WaylandServices::apply(QList<InputRoad> roads)
{
    // Each failure takes one more mechanism out, so this ends.
    while (!roads.isEmpty()) {
        QList<InputRoad> again;
        if (std::any_of(roads.begin(), roads.end(), isKeyboardRoad))
            again += applyKeyboard();
        if (roads.contains(InputRoad::paste))
            again += applyPaste();
        if (roads.contains(InputRoad::target))
            again += applyTarget();
        if (roads.contains(InputRoad::clipboard))
            again += applyClipboard();
        roads.clear();
        for (InputRoad road : again)
            if (!roads.contains(road))
                roads << road;
    }
}

const KeyboardMethod* WaylandServices::keyboard(InputMechanism mechanism, QList<InputRoad>& failedRoads)
{
    auto it = keyboards_.find(mechanism);
    if (it == keyboards_.end()) {
        MadeMethod<KeyboardMethod> made = makeKeyboardMethod(mechanism, context_);
        if (!made.service) {
            failedRoads += selection_.markFailed(mechanism, made.error);
            return nullptr;
        }
        it = keyboards_.emplace(mechanism, std::move(made)).first;
    }
    return it->second.service.get();
}

QList<InputRoad> WaylandServices::applyKeyboard()
{
    QList<InputRoad> failed;
    const InputMethods& m = methods();

    std::shared_ptr<HotKeyRegistrar> registrar;
    if (const auto mechanism = mechanismOf(m, InputRoad::shortcut)) {
        const KeyboardMethod* k = keyboard(*mechanism, failed);
        if (!k)
            return failed;
        registrar = k->registrar;
    }
    // The desktop's own shortcut runs `kelto --toggle`: no registrar, and no warning at every
    // start either (the input-access window and Settings show the steps).
    if (!registrar)
        registrar = std::make_shared<NullHotKeyRegistrar>(QString());

    std::shared_ptr<EventMonitors> monitors;
    const std::optional<InputMechanism> monitorMechanism = monitorsMechanism(m);
    if (monitorMechanism) {
        const KeyboardMethod* k = keyboard(*monitorMechanism, failed);
        if (!k)
            return failed;
        monitors = k->monitors;
    }
    if (!monitors)
        monitors = std::make_shared<NullEventMonitors>(m.status(InputRoad::holdKey).reason);

    if (!hotKeys_) {
        hotKeys_ = std::make_unique<RoutedHotKeyRegistrar>(registrar);
    } else if (&hotKeys_->inner() != registrar.get()) {
        for (const QString& refused : hotKeys_->switchTo(registrar))
            qCWarning(lcInput, "The shortcut could not be moved to %s: %s",
                      qPrintable(m.status(InputRoad::shortcut).method), qPrintable(refused));
    }
    if (!monitors_)
        monitors_ = std::make_unique<RoutedEventMonitors>(monitors);
    else if (&monitors_->inner() != monitors.get())
        monitors_->switchTo(monitors);

    // Methods no road uses any more are let go.
    const std::optional<InputMechanism> registrarMechanism = mechanismOf(m, InputRoad::shortcut);
    for (auto it = keyboards_.begin(); it != keyboards_.end();) {
        if (it->first != registrarMechanism && it->first != monitorMechanism)
            it = keyboards_.erase(it);
        else
            ++it;
    }
    return failed;
}

void WaylandServices::checkMethodFailures()
{
    checkKeyboardFailures();
    if (paste_)
        paste_->handOverFailedMethod();
    checkClipboardFailure();
}

void WaylandServices::checkKeyboardFailures()
{
    std::vector<std::pair<InputMechanism, QString>> failures;
    for (const auto& [mechanism, made] : keyboards_)
        if (made.failure)
            if (const std::optional<QString> reason = made.failure())
                failures.emplace_back(mechanism, *reason);
    for (const auto& [mechanism, reason] : failures)
        methodFailed(mechanism, reason);
}

void WaylandServices::checkClipboardFailure()
{
    if (!clipboardFailure_)
        return;
    if (const std::optional<QString> reason = clipboardFailure_()) {
        clipboardFailure_ = {};
        methodFailed(InputMechanism::clipboardPortal, *reason);
    }
}

QList<InputRoad> WaylandServices::applyPaste()
{
    const InputMethods& m = methods();
    std::shared_ptr<PasteKeystroke> keystroke;
    RoutedPasteKeystroke::FailureCheck failure;
    if (const auto mechanism = mechanismOf(m, InputRoad::paste)) {
        // The clipboard is made once: only the first paste method's session may bring it.
        const bool clipboardToo = !pasteboard_ && m.clipboard == ClipboardMethod::remoteDesktopPortal;
        MadeMethod<PasteKeystroke> made =
            makePasteMethod(m.paste, context_, clipboardToo ? &sessionClipboard_ : nullptr);
        if (!made.service)
            return selection_.markFailed(*mechanism, made.error);
        keystroke = std::move(made.service);
        failure = std::move(made.failure);
        pasteConsent_ = std::move(made.consent);
        pasteAskAgain_ = std::move(made.askAgain);
    } else {
        pasteConsent_ = {};
        pasteAskAgain_ = {};
        keystroke = std::make_shared<NullPasteKeystroke>(m.status(InputRoad::paste).reason);
    }
    if (!paste_) {
        paste_ = std::make_unique<RoutedPasteKeystroke>(keystroke, std::move(failure), [this](const QString& reason) {
            if (const auto mechanism = mechanismOf(methods(), InputRoad::paste))
                methodFailed(*mechanism, reason);
        });
    } else {
        paste_->switchTo(keystroke, std::move(failure));
    }
    return {};
}

QList<InputRoad> WaylandServices::applyTarget()
{
    // Callers hold on to the workspace and its observations: it is made once, at start.
    if (workspace_) {
        qCInfo(lcInput, "Target window: %s from the next start",
               qPrintable(methods().status(InputRoad::target).method));
        return {};
    }
    const InputMethods& m = methods();
    if (const auto mechanism = mechanismOf(m, InputRoad::target)) {
        MadeMethod<Workspace> made = makeTargetMethod(m.target, context_);
        if (!made.service)
            return selection_.markFailed(*mechanism, made.error);
        workspace_ = std::move(made.service);
    } else {
        // No window list: the dictation goes to the window that has the focus at paste time.
        workspace_ = std::make_shared<FocusedWindowWorkspace>(m.status(InputRoad::target).reason);
    }
    return {};
}

QList<InputRoad> WaylandServices::applyClipboard()
{
    // Like the workspace, the clipboard is made once.
    if (pasteboard_) {
        // A road left without a method has said so already.
        if (methods().clipboard != ClipboardMethod::none)
            qCInfo(lcInput, "Clipboard: %s from the next start",
                   qPrintable(methods().status(InputRoad::clipboard).method));
        return {};
    }
    const InputMethods& m = methods();
    if (const auto mechanism = mechanismOf(m, InputRoad::clipboard)) {
        MadeMethod<Pasteboard> made = m.clipboard == ClipboardMethod::remoteDesktopPortal
            ? std::exchange(sessionClipboard_, {})
            : makeClipboardMethod(m.clipboard, context_);
        if (!made.service)
            return selection_.markFailed(
                *mechanism,
                made.error.isEmpty() ? QStringLiteral("the paste's session brought no clipboard") : made.error);
        pasteboard_ = std::move(made.service);
        clipboardFailure_ = std::move(made.failure);
        return {};
    }
    // No clipboard at all: the X11 one without a display reads and writes nothing.
    MadeMethod<Pasteboard> fallback = makeClipboardMethod(ClipboardMethod::x11, context_);
    pasteboard_ = std::move(fallback.service);
    return {};
}

} // namespace kelto
