/*
 * The viewer is a Viewport that scrolls a Content component, which paints the parsed document, and
 * it tells screen readers the document's plain text. A change of text or style goes through
 * reparse. reparse builds blocks that are not yet laid out, lays them out a step of blocksPerStep
 * at a time until they fill the view or run out, and leaves the rest to handleAsyncUpdate, one
 * step per message. After each of these steps, and after each change of width, sizeContent fits
 * the content to the document so the scroll range follows. laidOutForWidth records the width that
 * was last laid out, so resized can tell when only the height changed.
 */
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"

#include "modules/widgets/dialogs/MarkdownParser.h"

namespace Kest
{
namespace
{
/** The whole plain text of the viewer's document as a read-only value. */
class MarkdownValueInterface : public juce::AccessibilityTextValueInterface
{
public:
    explicit MarkdownValueInterface (MarkdownViewerComponent& viewerToRead) : viewer (viewerToRead) {}

    bool isReadOnly() const override { return true; }

    juce::String getCurrentValueAsString() const override
    {
        // The document is null until reparse has installed one, so this reads as empty text before
        // then.
        auto& document = viewer.content.document;
        return document != nullptr ? document->getPlainText() : juce::String();
    }

    void setValueAsString (const juce::String&) override {}

private:
    MarkdownViewerComponent& viewer;
};

class MarkdownTextAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit MarkdownTextAccessibilityHandler (MarkdownViewerComponent& viewer)
        : juce::AccessibilityHandler (viewer, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
                                      Interfaces { std::make_unique<MarkdownValueInterface> (viewer) })
    {
    }
};
} // namespace

MarkdownViewerComponent::Content::Content (const juce::String& markdownText) : markdown (markdownText)
{
    setWantsKeyboardFocus (false);
}

MarkdownViewerComponent::Content::~Content() = default;

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced (margin);
    // The document draws inside the margin. The group skips blocks outside this clip, so a long
    // document only draws what shows.
    g.reduceClipRegion (area);

    if (document != nullptr)
    {
        auto strip = area.toFloat();
        document->draw (g, strip);
    }
}

MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& markdown) : content (markdown)
{
    setColour (backgroundColourId, juce::Colour (0x80000000));
    setScrollBarsShown (true, false);
    setScrollBarThickness (12);
    setWantsKeyboardFocus (true);
    // The flag is false because the content is a member of this viewer, not owned by the viewport.
    setViewedComponent (&content, false);
    reparse();
}

MarkdownViewerComponent::~MarkdownViewerComponent()
{
    // No layout step is left for the message loop to run on a viewer that is being destroyed.
    cancelPendingUpdate();
    // The content is detached while it still exists, before members are destroyed.
    setViewedComponent (nullptr, false);
}

void MarkdownViewerComponent::setText (const juce::String& markdown)
{
    content.markdown = markdown;
    reparse();
}

void MarkdownViewerComponent::setStyle (const Style& newStyle)
{
    content.style = newStyle;
    reparse();
}

void MarkdownViewerComponent::resized()
{
    juce::Viewport::resized();

    // The blocks depend on the width alone: a change of height lays nothing out again, and a
    // change of width only wraps the blocks again.
    if (getWidth() != laidOutForWidth)
    {
        laidOutForWidth = getWidth();
        // The group wraps again only the blocks already laid out. Blocks still waiting take the
        // new width when a later step reaches them.
        content.document->setWidth (documentWidth());
        sizeContent();
    }
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (backgroundColourId));

    if (content.style.cornerRadius > 0.0f)
        g.fillRoundedRectangle (getLocalBounds().toFloat(), content.style.cornerRadius);
    else
        g.fillRect (getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    return std::make_unique<MarkdownTextAccessibilityHandler> (*this);
}

int MarkdownViewerComponent::documentWidth() const
{
    // Example: a 400-wide viewer with a 12-pixel scroll bar and margins of 20 gives jmax (200,
    // 388) - 40 = 348. A 150-wide viewer gives 200 - 40 = 160.
    return juce::jmax (200, getWidth() - getScrollBarThickness()) - 2 * content.margin;
}

void MarkdownViewerComponent::reparse()
{
    // This is recorded first, so the next resized at the same width wraps nothing again.
    laidOutForWidth = getWidth();
    auto document = makeMarkdownBlocks (content.style, content.markdown, documentWidth());

    // What shows first is laid out now; the rest follows a step per message.
    while (document->layOutMore (blocksPerStep) && document->getHeight() < getHeight())
    {
    }
    // The document is installed only once its first steps are laid out.
    content.document = std::move (document);
    sizeContent();
    // If blocks remain, the next step is posted. Otherwise any step still pending from an earlier
    // text is cancelled.
    if (isLayingOut())
        triggerAsyncUpdate();
    else
        cancelPendingUpdate();
}

MarkdownGroup* MarkdownViewerComponent::group() const
{
    return dynamic_cast<MarkdownGroup*> (content.document.get());
}

bool MarkdownViewerComponent::isLayingOut() const
{
    // A document that is not a MarkdownGroup counts as fully laid out.
    auto* document = group();
    return document != nullptr && ! document->isLaidOut();
}

void MarkdownViewerComponent::handleAsyncUpdate()
{
    auto* document = group();
    if (document == nullptr)
        return;
    // Each step posts the next while blocks remain, and the content grows after every step.
    if (document->layOutMore (blocksPerStep))
        triggerAsyncUpdate();
    sizeContent();
}

void MarkdownViewerComponent::sizeContent()
{
    const int margin = content.margin;
    content.setSize (content.document->getWidth() + 2 * margin, content.document->getHeight() + 2 * margin);
    content.repaint();
}
} // namespace Kest
