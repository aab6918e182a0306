/*
 * Computes the pill's geometry from the widget size and the mode alone. The quick form fills in
 * its capsule and returns early. The standard form is built up from the bottom edge, first the
 * action pill and then the bubble, whose rows are then placed from the top down. Later parts are
 * derived from earlier ones, so the order of the assignments matters.
 */
#include "ui/PillLayout.h"

#include "ui/PillStyle.h"

namespace kelto::pill {

namespace {

constexpr double kActionPillHeight = 50;
constexpr double kStandardBottomPadding = 20;
constexpr double kQuickCapsuleWidth = 80, kQuickCapsuleHeight = 36;
constexpr double kActionBarsLeading = 14, kActionBarsTrailing = 8;
constexpr double kButtonSize = 28, kButtonSpacing = 6, kButtonsTrailing = 10, kButtonTop = 11;
constexpr double kHeaderHeight = 9 + 19 + 5, kTranscriptHeight = 104, kFooterHeight = 7 + 13 + 9;
constexpr double kDividerHeight = 0.5;
constexpr double kContentInset = 14;

// Eight bars have seven gaps between them, so the gaps add 7 * 4 = 28.
double actionBarsWidth() { return kActionBarCount * kBarWidth + (kActionBarCount - 1) * kBarSpacing; }

} // namespace

Layout layout(const QSizeF& size, bool quickMode)
{
    Layout l;
    const double width = size.width(), height = size.height();
    if (quickMode) {
        l.quickCapsule = {(width - kQuickCapsuleWidth) / 2, height - kQuickCapsuleHeight, kQuickCapsuleWidth,
                          kQuickCapsuleHeight};
        return l;
    }

    const double actionWidth = kActionBarsLeading + actionBarsWidth() + kActionBarsTrailing + kButtonSize +
        kButtonSpacing + kButtonSize + kButtonsTrailing;
    l.actionPill = {(width - actionWidth) / 2, height - kStandardBottomPadding - kActionPillHeight, actionWidth,
                    kActionPillHeight};
    l.actionBars = {l.actionPill.left() + kActionBarsLeading, l.actionPill.top(), actionBarsWidth(), kActionPillHeight};
    // The top offset of 11 centres a 28 high button in the 50 high pill; changing either height
    // means changing kButtonTop too.
    const double buttonsLeft = l.actionBars.right() + kActionBarsTrailing;
    l.closeButton = {buttonsLeft, l.actionPill.top() + kButtonTop};
    l.pasteButton = {buttonsLeft + kButtonSize + kButtonSpacing, l.actionPill.top() + kButtonTop};

    // The bubble's top lies at height - 20 - 50 - 8 - 172, so a widget lower than 250 would cut it
    // off.
    l.bubble = {(width - kBubbleWidth) / 2, l.actionPill.top() - kStackSpacing - kBubbleHeight, kBubbleWidth,
                kBubbleHeight};
    // Header, transcript, divider and footer, centred in the bubble.
    const double content = kHeaderHeight + kTranscriptHeight + kDividerHeight + kFooterHeight;
    // The rows add up to 33 + 104 + 0.5 + 29 = 166.5, leaving 2.75 above and below within 172.
    const double contentTop = l.bubble.top() + (kBubbleHeight - content) / 2;
    l.headerTop = contentTop + 9;
    l.headerRight = l.bubble.right() - kContentInset;
    l.brandMark = {l.bubble.left() + kContentInset, l.headerTop + 2.5};
    l.title = {l.bubble.left() + kContentInset + 12 + 6, l.headerTop, 120, 19};
    l.transcriptArea = {l.bubble.left(), contentTop + kHeaderHeight, kBubbleWidth, kTranscriptHeight};
    l.transcriptEditor = l.transcriptArea.adjusted(kContentInset, 8, -kContentInset, -8);
    l.divider = {l.bubble.left(), l.transcriptArea.bottom(), kBubbleWidth, kDividerHeight};
    l.footerMiddle = l.divider.bottom() + 7 + 6.5;
    l.footerDot = {l.bubble.left() + kContentInset + 3, l.footerMiddle};
    const double dotRight = l.bubble.left() + kContentInset + 6;
    l.statusText = {dotRight + 6, l.footerMiddle - 8, 100, 16};
    l.wordCountText = {l.bubble.right() - kContentInset - 150, l.footerMiddle - 8, 150, 16};
    return l;
}

} // namespace kelto::pill
