/*
 * Default behaviour of GridViewModel: every optional callback either does nothing or returns a
 * neutral value (no tooltip, normal cursor, no drag description, the view's own layout and content
 * size). Each model object also makes its own liveness token, which a view watches through a weak
 * reference beside its plain model pointer.
 */
#include "modules/widgets/GridViewModel.h"

namespace Kest
{
GridViewModel::GridViewModel() : token (std::make_shared<Empty>()) {}

// A copy gets a fresh token of its own rather than sharing the source's, so a view watching the
// source never takes the copy's lifetime for its model's.
GridViewModel::GridViewModel (const GridViewModel&) : token (std::make_shared<Empty>()) {}

// The token is left as it is: reusing the token's identity keeps every view that watches this
// object seeing a live model.
GridViewModel& GridViewModel::operator= (const GridViewModel&)
{
    return *this;
}

GridViewModel::~GridViewModel()
{
    // Releasing the token in the body makes each watching view's weak reference expire as soon as
    // destruction of this base begins.
    token.reset();
}

juce::String GridViewModel::getNameForItem (int itemNumber)
{
    return "Item " + juce::String (itemNumber + 1);
}

bool GridViewModel::isItemSelectable (int)
{
    return true;
}

void GridViewModel::itemClicked (int, const juce::MouseEvent&) {}
void GridViewModel::itemDoubleClicked (int, const juce::MouseEvent&) {}
void GridViewModel::backgroundClicked (const juce::MouseEvent&) {}
void GridViewModel::selectedItemsChanged (int) {}
void GridViewModel::deleteKeyPressed (int) {}
void GridViewModel::returnKeyPressed (int) {}
void GridViewModel::gridWasScrolled() {}

juce::var GridViewModel::getDragSourceDescription (const juce::SparseSet<int>&)
{
    return {};
}

bool GridViewModel::mayDragToExternalWindows()
{
    return true;
}

juce::String GridViewModel::getTooltipForItem (int)
{
    return {};
}

juce::MouseCursor GridViewModel::getMouseCursorForItem (int)
{
    return juce::MouseCursor::NormalCursor;
}

// False hands placement to the view's flow layout.
bool GridViewModel::layoutItems()
{
    return false;
}

void GridViewModel::contentLaidOut() {}

// No value leaves the content size to the view.
std::optional<juce::Point<int>> GridViewModel::getContentSize()
{
    return std::nullopt;
}

juce::String GridViewModel::getTitleForItem (int itemNumber)
{
    return juce::String (itemNumber + 1);
}
} // namespace Kest
