// The grid's viewport: one holder per item, the flow layout and the scroll reporting.
#include "modules/widgets/GridView.h"

namespace Kest
{
namespace
{
/** The viewed component: only a parent for the holders, invisible to accessibility. A click in the
    gaps between holders passes through it to the grid, as a click on the grid's background. */
struct IgnoredComponent : public juce::Component
{
    IgnoredComponent() { setInterceptsMouseClicks (false, true); }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};

constexpr int structureChangeDelayMs = 50;
} // namespace

GridView::GridViewport::GridViewport (GridView& o) : owner (o)
{
    setWantsKeyboardFocus (false);

    auto content = std::make_unique<IgnoredComponent>();
    content->setWantsKeyboardFocus (false);
    setViewedComponent (content.release(), true);
}

GridView::GridViewport::~GridViewport()
{
    stopTimer();
    dropHoldersFrom (0); // the holders with their model components go before the content
}

void GridView::GridViewport::dropHoldersFrom (size_t count)
{
    // Holders go from the last one, each taken off the content's child list first when it is a
    // child (near its end, behind at most the few holders kept on top): a holder deleted while
    // still a child would search the list from its start and close the gap behind it.
    auto& content = *getViewedComponent();
    while (items.size() > count)
    {
        auto* holder = items.back().get();
        if (holder->getParentComponent() == &content)
        {
            for (int i = content.getNumChildComponents(); --i >= 0;)
            {
                if (content.getChildComponent (i) == holder)
                {
                    content.removeChildComponent (i);
                    break;
                }
            }
        }
        items.pop_back();
    }
}

void GridView::GridViewport::updateContents (int firstChanged)
{
    auto& content = *getViewedComponent();
    const auto count = (size_t) owner.totalItems;
    const auto held = items.size();

    dropHoldersFrom (count);

    // New holders start outside the content: placing them there costs nothing, and the ones
    // near the view join it once they are laid out.
    while (items.size() < count)
    {
        items.push_back (std::make_unique<ItemComponent> (owner));
        items.back()->setVisible (true);
    }

    // A model may update the grid from inside its callbacks: the holder list is read again each time.
    const auto first = juce::jmin ((size_t) juce::jmax (0, firstChanged), held);
    for (size_t i = first; i < count && i < items.size(); ++i)
        items[i]->update ((int) i, owner.selected.contains ((int) i));

    if (auto* header = owner.headerComponent.get())
    {
        const int thickness = owner.outlineThickness;
        header->setBounds (thickness + content.getX(), thickness,
                           juce::jmax (content.getWidth(), owner.getWidth() - thickness * 2), header->getHeight());
    }
}

void GridView::GridViewport::layoutItems (int firstChanged)
{
    updateContents (firstChanged);

    auto* model = owner.model;
    if (model == nullptr || ! model->layoutItems())
        flowItems();

    sizeContent();
    attachNearView();
}

namespace
{
/** Whether a holder reaches into the zone; edges count as inside, so that an empty holder in the
    zone is a child too. */
bool isNear (juce::Rectangle<int> b, juce::Rectangle<int> zone)
{
    return b.getX() <= zone.getRight() && b.getRight() >= zone.getX() && b.getY() <= zone.getBottom() && b.getBottom() >= zone.getY();
}
} // namespace

void GridView::GridViewport::attachIfNear (ItemComponent& holder)
{
    auto& content = *getViewedComponent();
    if (holder.getParentComponent() != &content && isNear (holder.getBounds(), attachedZone))
        content.addChildComponent (holder);
}

juce::Rectangle<int> GridView::GridViewport::nearZone() const
{
    const auto view = getViewArea();
    return view.expanded (view.getWidth(), view.getHeight());
}

void GridView::GridViewport::attachNearView()
{
    auto& content = *getViewedComponent();
    const auto zone = nearZone();
    attachedZone = zone;

    int index = 0; // the place of the next child among the content's children, in item order
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto* holder = items[i].get();
        const bool isChild = holder->getParentComponent() == &content;
        if (isNear (holder->getBounds(), zone))
        {
            if (! isChild)
                content.addChildComponent (*holder, index);
            ++index;
        }
        else if (isChild)
        {
            if (holder->hasKeyboardFocus (true))
                ++index;
            else
                content.removeChildComponent (holder);
        }
    }
}

void GridView::GridViewport::flowItems()
{
    // The scroll bar's width is always kept free, so items do not jump when it appears.
    const int available = getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
    int x = 0, y = 0, rowBottom = 0;

    for (auto& holder : items)
    {
        if (x + holder->getWidth() > available)
        {
            y = rowBottom + owner.vGap;
            x = 0;
            rowBottom = 0;
        }

        holder->setTopLeftPosition (x, y);
        x += holder->getWidth() + owner.hGap;
        rowBottom = juce::jmax (rowBottom, holder->getBottom());
    }
}

void GridView::GridViewport::sizeContent()
{
    auto& content = *getViewedComponent();
    auto* model = owner.model;

    if (model != nullptr)
    {
        if (const auto size = model->getContentSize())
        {
            content.setSize (size->x, size->y);
            return;
        }
    }

    int right = 0, bottom = 0;
    for (auto& holder : items)
    {
        right = juce::jmax (right, holder->getRight());
        bottom = juce::jmax (bottom, holder->getBottom());
    }
    content.setSize (right, bottom);

    if (model != nullptr)
        model->contentLaidOut();
}

void GridView::GridViewport::scrollToEnsureItemIsOnscreen (int itemNumber)
{
    auto* holder = owner.getHolder (itemNumber);
    if (holder == nullptr)
        return;

    const auto bounds = holder->getBounds();
    const auto visible = getViewArea();
    if (visible.contains (bounds))
        return;

    if (bounds.getY() < visible.getY())
        setViewPosition (getViewPositionX(), bounds.getY());
    else if (bounds.getBottom() > visible.getBottom())
        setViewPosition (getViewPositionX(), bounds.getBottom() - visible.getHeight());
}

void GridView::GridViewport::paint (juce::Graphics& g)
{
    // An opaque viewport covers the whole grid, whose own paint then never runs: the first read of
    // the model happens here instead.
    if (! owner.hasDoneInitialUpdate)
        owner.updateContent();

    if (isOpaque())
        g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
}

bool GridView::GridViewport::keyPressed (const juce::KeyPress& key)
{
    // The grid moves its selection with these; the viewport never scrolls by key.
    using K = juce::KeyPress;
    for (const int code : { K::upKey, K::downKey, K::leftKey, K::rightKey, K::pageUpKey, K::pageDownKey, K::homeKey, K::endKey })
        if (key.isKeyCode (code))
            return false;

    return juce::Viewport::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> GridView::GridViewport::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void GridView::GridViewport::visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea)
{
    // Only once the view leaves the zone of the last pass can a holder it reaches be outside.
    if (! attachedZone.contains (newVisibleArea))
        attachNearView();

    if (auto* model = owner.model)
        model->gridWasScrolled();

    startTimer (structureChangeDelayMs);
}

void GridView::GridViewport::timerCallback()
{
    stopTimer();

    if (auto* handler = owner.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}
} // namespace Kest
