/*
 * Builds the message texts that carry run-time values, by filling numbered placeholders or joining
 * strings. The functions keep no state and do not check their arguments, so a caller supplies
 * fragments that fit the sentence around them. Where a template puts a full stop after a reason,
 * the reason should come without one.
 */
#include "support/Messages.h"

namespace kelto::msg {

QString dictation::pasteFailed(const std::optional<QString>& appName, bool terminal)
{
    // An absent name and one made only of white space both get the general wording, so the
    // sentence never has a gap where the application should be.
    const QString where =
        appName && !appName->trimmed().isEmpty() ? appName->trimmed() : QStringLiteral("the app you were using");
    // Both values go in with a single arg call, so an application name that contains "%2" is shown
    // as it is and not taken for the second placeholder.
    return QStringLiteral("Kelto could not paste into %1. Your text is on the clipboard: press %2.")
        .arg(where, terminal ? QStringLiteral("Ctrl+Shift+V") : QStringLiteral("Ctrl+V"));
}

QString dictation::textCommandFailed(const QString& failure)
{
    // The failure text is kept unchanged and a second sentence follows it, so it should already
    // read as a complete sentence.
    return failure + QStringLiteral(" The text was pasted as dictated.");
}

QString remote::notTrustedBecause(const QString& why)
{
    return QStringLiteral(
               "Kelto may not send keystrokes in this session: %1. The window it opened shows how to allow it.")
        .arg(why);
}

QString remote::oneCommandAtATime(const QString& first, const QString& second)
{
    return QStringLiteral("Give one command at a time: %1 and %2 cannot be combined.").arg(first, second);
}

QString launch::cannotStartSafely(const QString& problem)
{
    return QStringLiteral("Kelto cannot start safely: %1. Fix or remove it, or set XDG_RUNTIME_DIR to a private "
                          "folder of your own (mode 0700).")
        .arg(problem);
}

QString launch::settingsNotSaved(const QString& path, const QString& error)
{
    // Path and error are substituted in one pass: a percent sign followed by a digit in the path
    // cannot swallow the error text.
    return QStringLiteral("Kelto could not save your settings to %1 (%2). They stay in effect until Kelto "
                          "quits, and Kelto tries again with your next change.")
        .arg(path, error);
}

QString shortcuts::unavailable(const QString& reason)
{
    return QStringLiteral("Global shortcuts are not available: %1.").arg(reason);
}

QString shortcuts::handlerNotInstalled(int status)
{
    return QStringLiteral("The shortcut event handler could not be installed (error %1).").arg(status);
}

QString shortcuts::reserved(int status)
{
    return QStringLiteral("That shortcut is already reserved by your desktop or another app (error %1).").arg(status);
}

QString audio::voiceProcessingFailed(const QString& what, int code)
{
    return QStringLiteral("Voice processing could not start: %1 (error %2).").arg(what).arg(code);
}

QString audio::couldNotStart(const QString& description)
{
    return QStringLiteral("Audio could not start: ") + description;
}

QString recording::recognizerNotReady(const QString& locale)
{
    return QStringLiteral("[Velarin] Speech recognizer was not ready for ") + locale +
        QStringLiteral(". Retrying automatically.");
}

QString recording::errorThresholdExceeded(const QString& description)
{
    return QStringLiteral("[Velarin] Recognition error threshold exceeded: ") + description;
}

QString textCommand::notStarted(const QString& reason)
{
    return QStringLiteral("The text command could not be started: %1.").arg(reason);
}

QString textCommand::tookTooLong(double seconds)
{
    // The default number format drops trailing zeros: 10.0 is shown as "10" and 2.5 as "2.5".
    return QStringLiteral("The text command took longer than %1 seconds.").arg(seconds);
}

QString textCommand::exited(int status, const QString& detail)
{
    // The status goes in first because a number cannot contain a placeholder; whatever percent
    // signs the command printed in its detail then stay untouched. An empty detail selects the
    // shorter sentence, which avoids a dangling colon.
    return detail.isEmpty() ? QStringLiteral("The text command exited with status %1.").arg(status)
                            : QStringLiteral("The text command exited with status %1: %2").arg(status).arg(detail);
}

QString models::notEnoughSpace(const QString& formattedSize)
{
    // The size arrives as text with its unit, and the 200 MB margin is only worded, not added to
    // it: "1.5 GB" gives "Free at least 1.5 GB plus 200 MB".
    return QStringLiteral("Not enough free disk space. Free at least ") + formattedSize +
        QStringLiteral(" plus 200 MB and retry.");
}

QString models::setUpFailed(const QString& why)
{
    return QStringLiteral("The download could not be set up (%1).").arg(why);
}

QString whisper::cannotKeepUpNaming(const QStringList& models)
{
    if (models.isEmpty())
        return cannotKeepUp;
    QString list = models.first();
    // The last name is joined with "or" and those before it with commas: A, B and C become "A, B
    // or C", and two names become "A or B". A single name skips the loop. The empty list has
    // already returned, which is what makes first() valid above.
    for (qsizetype i = 1; i < models.size(); ++i)
        list += (i + 1 == models.size() ? QStringLiteral(" or ") : QStringLiteral(", ")) + models[i];
    return QStringLiteral("This model cannot keep up on this computer. Choose a model that keeps up here in Settings > "
                          "Speech Models: %1.")
        .arg(list);
}

QString input::uinputMissing(const QString& path)
{
    return QStringLiteral("There is no %1 on this computer.").arg(path);
}

QString input::uinputNotWritable(const QString& path)
{
    return QStringLiteral("Your account may not write to %1.").arg(path);
}

QString input::uinputNotOpened(const QString& path, const QString& error)
{
    return QStringLiteral("%1 could not be opened: %2.").arg(path, error);
}

QString input::virtualKeyboardFailed(const QString& path, const QString& error)
{
    return QStringLiteral("The virtual keyboard could not be made through %1: %2.").arg(path, error);
}

QString windows::historyNoResults(const QString& query)
{
    return QStringLiteral("No results matching \"%1\"").arg(query);
}

} // namespace kelto::msg
