/*
 * Keeps the facts about the toggle and hold shortcuts in two constant tables and answers every
 * query from them. Going from a mode to its texts or modifiers is an array lookup by enum value,
 * while going from a stored text back to a mode is a linear search. Stored values that are absent
 * or unknown fall back to a default mode, so callers of those functions always get a usable one. A
 * last step settles the case where both shortcuts would claim the same modifier.
 */
#include "platform/HotkeyMode.h"

#include "platform/EventMonitors.h"

namespace kelto::hotkeymode {

namespace {

// The raw value is what the preferences store; the display text names the keys as they are
// labelled on this desktop's keyboards.
struct ToggleEntry {
    HotkeyMode mode;
    const char16_t* raw;
    const char16_t* display;
    // Hot-key modifier mask of a combination; 0 in the double-tap rows.
    quint32 mask;
    // Modifier flag that a double tap watches; 0 in the combination rows.
    quint64 flag;
};

// Separate bits in the hot-key registrar's mask, so they can be combined: Shift with Command gives
// 256 + 512 = 768. They are not the event flags of EventMonitors.h.
constexpr quint32 kCommandMask = 256, kShiftMask = 512, kOptionMask = 2048, kControlMask = 4096;

// The rows must stay in the order of the enum, because entry() uses the enum value as the index.
// Changing a raw text makes preferences already stored with it unreadable, and they would then
// fall back to the default.
const ToggleEntry kToggleTable[] = {
    {HotkeyMode::shiftCmdSpace, u"Shift + Cmd + Space", u"Shift + Super + Space", kCommandMask | kShiftMask, 0},
    {HotkeyMode::optionSpace, u"Option + Space", u"Alt + Space", kOptionMask, 0},
    {HotkeyMode::cmdOptionSpace, u"Cmd + Option + Space", u"Super + Alt + Space", kOptionMask | kCommandMask, 0},
    {HotkeyMode::controlSpace, u"Control + Space", u"Ctrl + Space", kControlMask, 0},
    {HotkeyMode::doubleTapControl, u"Press Control (\u2303) Twice", u"Press Ctrl Twice", 0, modifierflag::control},
    {HotkeyMode::doubleTapOption, u"Press Option (\u2325) Twice", u"Press Alt Twice", 0, modifierflag::option},
    {HotkeyMode::doubleTapCommand, u"Press Command (\u2318) Twice", u"Press Super Twice", 0, modifierflag::command},
    {HotkeyMode::doubleTapShift, u"Press Shift (\u21E7) Twice", u"Press Shift Twice", 0, modifierflag::shift},
    {HotkeyMode::doubleTapFn, u"Press Fn / Globe Twice", u"Press Fn Twice", 0, modifierflag::function},
};

struct HoldEntry {
    HoldHotkeyMode mode;
    const char16_t* raw;
    const char16_t* display;
    quint64 flag;
};

// Row order must match HoldHotkeyMode here too, with a row for every value including disabled.
const HoldEntry kHoldTable[] = {
    {HoldHotkeyMode::holdOption, u"Hold Option (\u2325) to Dictate", u"Hold Alt to Dictate", modifierflag::option},
    {HoldHotkeyMode::holdControl, u"Hold Control (\u2303) to Dictate", u"Hold Ctrl to Dictate", modifierflag::control},
    {HoldHotkeyMode::holdFn, u"Hold Fn / Globe to Dictate", u"Hold Fn to Dictate", modifierflag::function},
    {HoldHotkeyMode::holdCommand, u"Hold Command (\u2318) to Dictate", u"Hold Super to Dictate", modifierflag::command},
    {HoldHotkeyMode::disabled, u"Disabled", u"Disabled", 0},
};

const ToggleEntry& entry(HotkeyMode mode) { return kToggleTable[static_cast<int>(mode)]; }
const HoldEntry& entry(HoldHotkeyMode mode) { return kHoldTable[static_cast<int>(mode)]; }

// Serves both tables by taking the result type from the row's mode member. The comparison is
// exact, so different case or spacing finds nothing.
template <typename Entry, std::size_t N>
auto findRaw(const Entry (&table)[N], const QString& raw) -> std::optional<decltype(Entry::mode)>
{
    for (const auto& e : table) {
        if (raw == QString::fromUtf16(e.raw))
            return e.mode;
    }
    return std::nullopt;
}

// The list comes out in table order, which is also enum order.
template <typename Entry, std::size_t N>
auto modes(const Entry (&table)[N]) -> QList<decltype(Entry::mode)>
{
    QList<decltype(Entry::mode)> cases;
    for (const auto& e : table)
        cases.append(e.mode);
    return cases;
}

} // namespace

QString rawValue(HotkeyMode mode) { return QString::fromUtf16(entry(mode).raw); }

QString displayText(HotkeyMode mode) { return QString::fromUtf16(entry(mode).display); }

std::optional<HotkeyMode> fromRawValue(const QString& raw) { return findRaw(kToggleTable, raw); }

HotkeyMode fromStored(const std::optional<QString>& raw)
{
    return raw ? fromRawValue(*raw).value_or(HotkeyMode::shiftCmdSpace) : HotkeyMode::shiftCmdSpace;
}

QList<HotkeyMode> allCases() { return modes(kToggleTable); }

// Decided by the raw text, not the flag, so a new double-tap row must have "Twice" in its raw text
// to be recognised.
bool isDoubleTap(HotkeyMode mode) { return rawValue(mode).contains(QLatin1String("Twice")); }

// Double-tap rows hold mask 0, so they are answered with the default combination's 768 instead.
// Control + Space gives its own 4096.
quint32 modifierMask(HotkeyMode mode) { return isDoubleTap(mode) ? kCommandMask | kShiftMask : entry(mode).mask; }

quint64 modifierFlag(HotkeyMode mode) { return entry(mode).flag; }

QString rawValue(HoldHotkeyMode mode) { return QString::fromUtf16(entry(mode).raw); }

QString displayText(HoldHotkeyMode mode) { return QString::fromUtf16(entry(mode).display); }

std::optional<HoldHotkeyMode> holdFromRawValue(const QString& raw) { return findRaw(kHoldTable, raw); }

HoldHotkeyMode holdFromStored(const std::optional<QString>& raw)
{
    return raw ? holdFromRawValue(*raw).value_or(HoldHotkeyMode::holdOption) : HoldHotkeyMode::holdOption;
}

QList<HoldHotkeyMode> allHoldCases() { return modes(kHoldTable); }

quint64 modifierFlag(HoldHotkeyMode mode) { return entry(mode).flag; }

// A double tap of Option turns holdOption into disabled but leaves holdFn alone. Only the returned
// value changes; nothing is stored here.
HoldHotkeyMode resolveConflict(HotkeyMode toggle, HoldHotkeyMode hold)
{
    switch (toggle) {
    case HotkeyMode::doubleTapControl:
        return hold == HoldHotkeyMode::holdControl ? HoldHotkeyMode::disabled : hold;
    case HotkeyMode::doubleTapOption:
        return hold == HoldHotkeyMode::holdOption ? HoldHotkeyMode::disabled : hold;
    case HotkeyMode::doubleTapCommand:
        return hold == HoldHotkeyMode::holdCommand ? HoldHotkeyMode::disabled : hold;
    case HotkeyMode::doubleTapFn:
        return hold == HoldHotkeyMode::holdFn ? HoldHotkeyMode::disabled : hold;
    // Combinations keep every hold mode, even Option + Space with holdOption. A double tap of
    // Shift also lands here, as no hold mode uses Shift.
    default:
        return hold;
    }
}

} // namespace kelto::hotkeymode
