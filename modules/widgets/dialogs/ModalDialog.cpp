/*
 * Shows a titled message with up to `maxButtons` buttons and any extra components on a Modal
 * panel. `setContent` stores the trimmed texts and the result callback. `show` attaches to the
 * parent, takes its look and feel and runs `layout`, which rebuilds the children, measures the
 * message and sizes the panel. `resized` stacks the extras below the message, and `paint` draws
 * the message. A button click goes through `reportResult` to `onResult`, and a move or resize of
 * the parent runs `layout` again with the focus kept.
 */
#include "modules/widgets/dialogs/ModalDialog.h"

namespace Kest
{
namespace
{
// Message parts alternate between these two colours: even parts of `splitMessage` are plain and
// odd parts are highlighted.
const juce::uint32 plainTextColour = 0xfff5f5f5;
const juce::uint32 highlightColour = 0xff1ab188;
constexpr float messageFontHeight = 28.0f;
constexpr float titleFontHeight = 35.0f;
// The width of spacers counts toward the widest extra, so a spacer also sets a minimum content
// width.
constexpr int spacerWidth = 268;

/** The text with a line break inserted wherever a run of characters without a blank is wider
    than `maxWidth` in `font`: such a word (a long folder path, a name) breaks to fit the line
    instead of widening it. */
juce::String breakLongWords (const juce::String& text, const juce::Font& font, float maxWidth)
{
    // No room, or the whole text already fits: it comes back unchanged.
    if (maxWidth <= 0.0f || font.getStringWidthFloat (text) <= maxWidth)
        return text;

    juce::String result;
    // The extra bytes leave space for the inserted line breaks.
    result.preallocateBytes (text.getNumBytesAsUTF8() + 64);
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        // Blanks and line ends as they stand, then the next word.
        auto start = p;
        while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
            ++p;
        result += juce::String (start, p);

        start = p;
        while (! p.isEmpty() && ! juce::CharacterFunctions::isWhitespace (*p))
            ++p;
        const juce::String word (start, p);
        // The last pass can find an empty word when the text ends in blanks.
        if (word.isEmpty() || font.getStringWidthFloat (word) <= maxWidth)
        {
            result += word;
            continue;
        }

        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (word, glyphs, offsets);
        const int length = word.length();
        // One offset per character plus the end offset is needed to map widths back to characters.
        if (offsets.size() != length + 1)
        {
            result += word; // glyphs that are not one per character: leave the word whole
            continue;
        }

        // A piece ends where the next character would not fit, or after the last separator of
        // a path or name in its second half, so that folders stay whole where they can.
        const auto chars = word.toUTF32();
        const auto piece = [&chars] (int from, int to) { return juce::String (chars + from, chars + to); };
        const auto isSeparator = [] (juce::juce_wchar c) { return c == '/' || c == '\\' || c == '-' || c == '_' || c == '.'; };
        // Example with characters 10 px wide, maxWidth 100 and pieceStart 0: at i = 11 the width
        // is 110, so cut = 10. A '/' at index 7 is found while j runs 9 down to 6 (above the
        // midpoint 5), so the cut moves to 8 and the piece is 80 px. The `i - 1 > pieceStart` test
        // means a single character wider than the line becomes a piece of its own, never an empty
        // one.
        int pieceStart = 0;
        for (int i = 1; i <= length; ++i)
            if (offsets[i] - offsets[pieceStart] > maxWidth && i - 1 > pieceStart)
            {
                int cut = i - 1;
                for (int j = i - 2; j > pieceStart + (i - 1 - pieceStart) / 2; --j)
                    if (isSeparator (chars[j]))
                    {
                        cut = j + 1;
                        break;
                    }
                result += piece (pieceStart, cut) + "\n";
                pieceStart = cut;
            }
        // The last piece gets no break after it, so the following blanks stay as they were.
        result += piece (pieceStart, length);
    }
    return result;
}
} // namespace

//==============================================================================
ModalDialog::ModalDialog()
{
    // Only button 0 is sized here; `setButtonHeight` keeps it in step, and `rowHeight` reads
    // `buttonHeight`.
    dialogButtons[0].setSize (0, buttonHeight);
    // These handlers report the index only while `onResult` is set. `layout` replaces them with
    // handlers that also call `buttonPressed`, but only when `onResult` is set at layout time.
    for (int i = 0; i < maxButtons; ++i)
        dialogButtons[i].onClick = [this, i]
        {
            if (onResult)
                reportResult (i);
        };
}

ModalDialog::ModalDialog (const juce::String& newTitle, const juce::String& newMessage, const juce::StringArray& texts)
    : ModalDialog()
{
    setContent (newTitle, newMessage, texts, {});
}

ModalDialog::~ModalDialog()
{
    // Drops the parent's look and feel taken in `show`. The extras the dialog owns are deleted
    // next.
    setLookAndFeel (nullptr);
    clearComponents();
}

void ModalDialog::setContent (const juce::String& newTitle, const juce::String& newMessage,
                              const juce::StringArray& texts, std::function<void (int)> callback)
{
    title = newTitle.trim();
    message = newMessage.trim();
    buttonTexts.clearQuick();
    for (const auto& text : texts)
        buttonTexts.add (text.trim());
    jassert (buttonTexts.size() <= maxButtons); // the dialog has four buttons; the rest are left out
    onResult = std::move (callback);
    // Sets the accessibility title, which joins title and message.
    setTitle (title + " " + message);
}

void ModalDialog::show (juce::Component& newParent)
{
    // The name is what the look and feel draws in the header band.
    setName (title);
    setDescription (message);
    // Attaching and taking the look and feel must come before `layout`, which returns early
    // without a parent and measures its fonts with the look and feel.
    attachToParent (newParent);
    setLookAndFeel (&newParent.getLookAndFeel());
    layout();
    Modal::show (newParent);

    // `Modal::show` focuses the panel itself. The first enabled extra that wants keyboard focus
    // takes it instead.
    for (auto* extra : getExtraComponents())
        if (extra->getWantsKeyboardFocus() && extra->isEnabled())
        {
            requestFocus (*extra);
            break;
        }
}

void ModalDialog::show (juce::Component& newParent, std::function<void (int)> callback)
{
    onResult = [this, callback = std::move (callback)] (int index)
    {
        // A local copy that stays valid whatever `onResult` is set to afterwards.
        auto call = callback;
        // Dismissed before the callback runs, so the callback finds the dialog closed and may show
        // it again.
        dismiss();
        // Cleared before the call: a callback that shows the dialog again keeps its new callback.
        onResult = nullptr;
        if (call)
            call (index);
    };
    show (newParent);
}

void ModalDialog::reportResult (int index)
{
    // A copy: the callback may clear or replace onResult while it runs.
    auto result = onResult;
    result (index);
    // The copy may hold the last reference to this dialog: let it go from the message loop,
    // not inside the button's own click.
    juce::MessageManager::callAsync ([released = std::move (result)] {});
}

void ModalDialog::dismiss()
{
    Modal::dismiss();
    // Lets go of the parent's look and feel while hidden.
    setLookAndFeel (nullptr);
}

// A hook for subclasses, called by the handlers that `layout` installs, before the result is
// reported.
void ModalDialog::buttonPressed (int) {}

//==============================================================================
void ModalDialog::addComponent (juce::Component* component, bool ownedByCaller)
{
    if (component == nullptr)
        return;
    // The entry reads null once the component is deleted; `owned` marks those the dialog must
    // delete.
    extraComponents.push_back ({ component, ! ownedByCaller });
    addAndMakeVisible (component);
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height)
{
    // The dialog owns the box. Item IDs start at 1, and the first item is selected without a
    // notification.
    auto* box = new juce::ComboBox (name);
    box->addItemList (items, 1);
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    box->setSize (width, height);
    addComponent (box, false);
    return box;
}

juce::ComboBox* ModalDialog::getComboBox (const juce::String& name) const
{
    // Returns the first live box with that name in the order added, or null.
    for (auto* extra : getExtraComponents())
        if (auto* box = dynamic_cast<juce::ComboBox*> (extra); box != nullptr && box->getName() == name)
            return box;
    return nullptr;
}

juce::Component* ModalDialog::addSpacer (int height)
{
    auto* spacer = new juce::Component();
    spacer->setSize (spacerWidth, height);
    addComponent (spacer, false);
    return spacer;
}

void ModalDialog::removeComponent (juce::Component* component)
{
    // Searches from the end, so the most recently added match is removed. It leaves the child list
    // before any delete.
    for (auto it = extraComponents.rbegin(); it != extraComponents.rend(); ++it)
        if (it->component.getComponent() == component && component != nullptr)
        {
            const bool owned = it->owned;
            removeChildComponent (component);
            // `std::next (it).base()` is the forward iterator to the same element.
            extraComponents.erase (std::next (it).base());
            if (owned)
                delete component;
            return;
        }
}

void ModalDialog::clearComponents()
{
    // Moved out and then cleared, because a moved-from vector has no guaranteed contents. The list
    // is empty before any delete runs.
    auto extras = std::move (extraComponents);
    extraComponents.clear();
    for (auto& extra : extras)
        if (extra.owned)
            delete extra.component.getComponent();
}

juce::Array<juce::Component*> ModalDialog::getExtraComponents() const
{
    // Deleted extras are skipped; the rest keep the order they were added in.
    juce::Array<juce::Component*> alive;
    for (const auto& extra : extraComponents)
        if (auto* c = extra.component.getComponent())
            alive.add (c);
    return alive;
}

void ModalDialog::pruneDeletedExtras()
{
    extraComponents.erase (std::remove_if (extraComponents.begin(), extraComponents.end(),
                                           [] (const Extra& e) { return e.component == nullptr; }),
                           extraComponents.end());
}

void ModalDialog::setButtonHeight (int height)
{
    buttonHeight = height;
    dialogButtons[0].setSize (dialogButtons[0].getWidth(), height);
}

//==============================================================================
juce::StringArray ModalDialog::splitMessage (const juce::String& text)
{
    // Splits at each '*', except where the '*' is inside double quotes. For example, "Delete
    // *a.txt* now" gives "Delete ", "a.txt" and " now", and "a.txt" is highlighted.
    return juce::StringArray::fromTokens (text, "*", "\"");
}

int ModalDialog::numButtonsUsed() const
{
    // Button texts beyond `maxButtons` are ignored.
    return juce::jmin (buttonTexts.size(), maxButtons);
}

int ModalDialog::rowHeight() const
{
    return numButtonsUsed() > 0 ? buttonHeight : 0;
}

void ModalDialog::layout()
{
    // Runs even without a parent, so an owner can add or resize extras before they are measured.
    if (onLayout)
        onLayout();

    auto* p = getParent();
    if (p == nullptr)
        return;

    pruneDeletedExtras();
    const int row = rowHeight();

    // All children are rebuilt: the extras in order, then only the used buttons, so unused buttons
    // stay off the panel. The last button in `buttons` is the default.
    buttons.clear();
    removeAllChildren();
    for (auto& extra : extraComponents)
        addAndMakeVisible (extra.component.getComponent());

    for (int i = 0; i < numButtonsUsed(); ++i)
    {
        auto& button = dialogButtons[i];
        button.setButtonText (buttonTexts[i]);
        button.setEnabled (true);
        addAndMakeVisible (button);
        if (onResult)
            button.onClick = [this, i]
            {
                buttonPressed (i);
                if (onResult)
                    reportResult (i);
            };
        buttons.add (&button);
    }

    setName (title);

    // The current sizes of the extras decide the panel's size.
    int extrasHeight = 0, extrasWidth = 0;
    for (auto* extra : getExtraComponents())
    {
        extrasHeight += extra->getHeight();
        extrasWidth = juce::jmax (extrasWidth, extra->getWidth());
    }

    auto& lf = getLookAndFeel();
    // Reset on each pass, so an empty message leaves no height.
    messageLayout = juce::TextLayout();
    messageHeight = 0.0f;
    // The room the message and the title may take; the panel never grows wider for its text.
    const int room = juce::jmax (0, p->getWidth() - 2 * (insets.getLeft() + insets.getRight()));
    if (message.isNotEmpty())
    {
        juce::AttributedString text;
        const auto font = lf.getPopupMenuFont().withHeight (messageFontHeight);
        const float maxWidth = (float) room;
        // A little short of the line: the layout measures a run on its own again.
        const float wordWidth = juce::jmax (1.0f, maxWidth - 2.0f);
        const auto parts = splitMessage (message);
        for (int i = 0; i < parts.size(); ++i)
            text.append (breakLongWords (parts[i], font, wordWidth), font,
                         juce::Colour (i % 2 == 0 ? plainTextColour : highlightColour));

        // Nor does it grow taller than the parent holds, whatever the insets.
        const int besides = insets.getTopAndBottom() + extrasHeight + row + 60;
        // Example: parent height 800, insets 160/60, a 40 px row and no extras. The first bound is
        // 800−40−240−40 = 480, and `besides` is 320, which also gives 480. Adding 100 px of extras
        // lowers the limit to 380.
        const float maxHeight = (float) juce::jmax (0, juce::jmin (p->getHeight() - row - 4 * insets.getBottom() - 40,
                                                                    p->getHeight() - besides));
        messageLayout.createLayout (text, maxWidth, maxHeight);
        // The framework's own layout ignores the maximum height: the block is cut to it.
        messageHeight = juce::jmin (messageLayout.getHeight(), maxHeight);
    }

    juce::GlyphArrangement titleGlyphs;
    titleGlyphs.addLineOfText (lf.getPopupMenuFont().withHeight (titleFontHeight), title, 0.0f, 0.0f);
    // The 50 px pad keeps the title clear of the panel's sides.
    const int titleWidth = (int) std::ceil (titleGlyphs.getBoundingBox (0, -1, true).getWidth()) + 50;

    const int textWidth = juce::jmin (room, juce::jmax (titleWidth, (int) messageLayout.getWidth()));
    // Extras wider than `room` still widen the panel.
    const int contentWidth = juce::jmax (textWidth, extrasWidth);
    const auto oldSize = getLocalBounds();
    setSize (contentWidth + insets.getLeftAndRight(),
             insets.getTop() + (int) messageHeight + extrasHeight + row + insets.getBottom() + 60);
    if (getLocalBounds() == oldSize)
        resized(); // the children were rebuilt: place them even when the size stayed
}

void ModalDialog::resized()
{
    Modal::resized();

    int y = insets.getTop();
    int space = getHeight() - insets.getTopAndBottom();
    if (message.isNotEmpty())
    {
        // The message takes its height plus 40 px, but never more than the space left.
        const int taken = juce::jmin ((int) messageHeight + 40, space);
        y += taken;
        space -= taken;
    }

    const int innerWidth = getWidth() - insets.getLeftAndRight();
    for (auto* extra : getExtraComponents())
    {
        const int h = extra->getHeight();
        const int taken = juce::jmin (h, space);
        // Centred horizontally. When an extra gets less than its height, it is centred on the
        // shortened slot: a height of 50 in 30 px of space sits 10 px above the slot's top.
        extra->setTopLeftPosition (insets.getLeft() + (innerWidth - extra->getWidth()) / 2, y + (taken - h) / 2);
        y += taken;
        space -= taken;
    }
}

void ModalDialog::paint (juce::Graphics& g)
{
    Modal::paint (g);
    if (message.isEmpty())
        return;

    const float blockWidth = messageLayout.getWidth();
    // The message block is centred in the inner width; the height leaves out the button row.
    const float left = (float) insets.getLeft() + ((float) (getWidth() - insets.getLeftAndRight()) - blockWidth) / 2.0f;
    const float height = (float) juce::jmax (0, getHeight() - insets.getTopAndBottom() - rowHeight());
    const juce::Rectangle<float> area (left, (float) insets.getTop(), blockWidth, height);

    juce::Graphics::ScopedSaveState state (g);
    // The clip cuts the layout at `messageHeight`, since the layout can run taller than the limit.
    // The saved state removes the clip afterwards.
    g.reduceClipRegion (area.withHeight (juce::jmin (height, messageHeight)).getSmallestIntegerContainer());
    messageLayout.draw (g, area);
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    // Return clicks the last used button, the default. Every other key is reported as not handled.
    if (key == juce::KeyPress (juce::KeyPress::returnKey) && numButtonsUsed() > 0)
    {
        dialogButtons[numButtonsUsed() - 1].triggerClick();
        return true;
    }
    return false;
}

void ModalDialog::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    Modal::componentMovedOrResized (component, wasMoved, wasResized);
    // Only a move or resize of the parent leads to a new layout.
    if (&component != getParent() || ! (wasMoved || wasResized))
        return;

    // Taken before `layout`, which removes and re-adds every child, so a focused extra can get the
    // focus back.
    const auto focused = currentFocus();
    layout();
    centreInWrapper();
    restoreFocus (focused);
}
} // namespace Kest
