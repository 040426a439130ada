// The grid as an accessible table of one column, and its drag image.
#include "modules/widgets/GridView.h"

namespace Kest
{
// Presents the grid as a list-role table of one column, with one row per model item; each row is
// answered by the item's holder and its own handler, and the grid itself offers no actions.
std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    class TableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (GridView& g) : grid (g) {}

        int getNumRows() const override
        {
            // The count comes from the model as it is now, not from totalItems, so it can run
            // ahead of the last updateContent; with no model it is zero.
            grid.checkModelIsAlive();
            return grid.model != nullptr ? grid.model->getNumItems() : 0;
        }

        int getNumColumns() const override { return 1; }

        // There are no separate cells: each row's handler, the holder's, stands for its only cell.
        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            // A row number for which getHolder finds no holder has no handler.
            if (auto* holder = grid.getHolder (row))
                return holder->getAccessibilityHandler();
            return nullptr;
        }

        const juce::AccessibilityHandler* getHeaderHandler() const override
        {
            return grid.headerComponent != nullptr ? grid.headerComponent->getAccessibilityHandler() : nullptr;
        }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            // Maps a handler back to its row through the holder's item number; a component that is
            // not a holder gives -1 and so no span.
            const int row = grid.getItemNumberOfHolder (&handler.getComponent());
            return row >= 0 ? juce::makeOptional (Span { row, 1 }) : juce::nullopt;
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override { return Span { 0, 1 }; }

        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            // Scrolls only vertically, and only for handlers that resolve to a row.
            if (const auto row = getRowSpan (handler))
                grid.scrollToEnsureItemIsOnscreen (row->begin);
        }

    private:
        GridView& grid;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}

namespace
{
/** Calls visit (item) for every listed item below `count`, highest number first. */
template <typename Visit>
void forEachItemDownwards (const juce::SparseSet<int>& items, int count, Visit&& visit)
{
    // Ranges are walked from the last to the first, and each from min(end, count) - 1 down to its
    // start, so items at or beyond count are skipped. Example: ranges [2,4) and [7,12) with count
    // 9 visit 8, 7, 3, 2.
    for (int r = items.getNumRanges(); --r >= 0;)
    {
        const auto range = items.getRange (r);
        for (int item = juce::jmin (range.getEnd(), count); --item >= range.getStart();)
            visit (item);
    }
}
} // namespace

juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY)
{
    juce::Rectangle<int> area;
    // First pass: the union of the listed holders' bounds in the view's coordinates; items without
    // a holder add nothing.
    forEachItemDownwards (items, totalItems, [&] (int item) {
        if (auto* holder = getHolder (item))
        {
            const auto topLeft = getLocalPoint (holder, juce::Point<int>());
            area = area.getUnion ({ topLeft.x, topLeft.y, holder->getWidth(), holder->getHeight() });
        }
    });

    // The image covers only what lies within the view; imageX and imageY give its top-left in the
    // view's coordinates.
    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    const float additionalScale = 2.0f;
    // The image is rendered at twice the display scale, and the returned ScaledImage carries that
    // factor of 2. Example: an area of 100 x 40 at display scale 1.5 gives scale 3 and a 300 x 120
    // image.
    const float scale = juce::Component::getApproximateScaleFactorForComponent (this) * additionalScale;
    juce::Image snapshot (juce::Image::ARGB, juce::roundToInt ((float) area.getWidth() * scale),
                          juce::roundToInt ((float) area.getHeight() * scale), true);

    forEachItemDownwards (items, totalItems, [&] (int item) {
        auto* holder = getHolder (item);
        if (holder == nullptr)
            return;

        // A fresh Graphics for each holder, so the origin, clip and transform of one holder never
        // carry over into the next.
        juce::Graphics g (snapshot);
        g.setOrigin ((getLocalPoint (holder, juce::Point<int>()) - area.getPosition()) * additionalScale);

        const float itemScale = juce::Component::getApproximateScaleFactorForComponent (holder) * additionalScale;
        // Painting is clipped to the holder's own area; a holder whose clip comes out empty is not
        // painted.
        if (g.reduceClipRegion (holder->getLocalBounds() * itemScale))
        {
            g.beginTransparencyLayer (0.6f);
            g.addTransform (juce::AffineTransform::scale (itemScale));
            holder->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    });

    return { snapshot, additionalScale };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items,
                                 const juce::var& description, bool allowDraggingToOtherWindows)
{
    // Without a drag-and-drop container above the view, the drag does not start and nothing is
    // reported.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;

    int x = 0, y = 0;
    const auto image = createSnapshotOfItems (items, x, y);
    // The image's top-left relative to the pointer, both in view coordinates. Example: image at
    // (20,50) and mouse at (35,60) give an offset of (-15,-10).
    const auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
    container->startDragging (description, this, image, allowDraggingToOtherWindows, &offset, &e.source);
}
} // namespace Kest
