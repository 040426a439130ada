#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace Kest
{
class GridView;

/** What a GridView asks for its items and tells about what the user does with them: the grid's
    counterpart of juce::ListBoxModel, widened for items of individual sizes. Besides the item count
    and one component per item, a model may lay the items out itself, fix the size of the scrolled
    content, keep items from being keyboard targets and give each item an accessibility title.

    A grid view never owns its model. Keep the model alive while a view points at it, or detach it
    first with GridView::setModel (nullptr); a class that is both the model and the owner of its grid
    destroys the grid before its model part. Every call comes from the view on the message thread. */
class GridViewModel
{
public:
    /** Only the shared ownership of this matters: see `token`. */
    struct Empty
    {
    };

    GridViewModel();
    /** A copy is a model of its own, with its own liveness token. */
    GridViewModel (const GridViewModel&);
    /** Keeps this model's token: a view pointing here still points at a live model. */
    GridViewModel& operator= (const GridViewModel&);
    virtual ~GridViewModel();

    /** The number of items; read by GridView::updateContent and by the grid's accessibility table. */
    virtual int getNumItems() = 0;

    /** Returns the component that shows an item. `existingComponentToUpdate` is the component last
        returned for that holder (null the first time); the model owns it from now on and must
        update and return it, or delete (or keep) it and return another one. The item's holder owns
        the returned component, takes its size as the item's size and deletes it when the item goes.
        Null leaves the holder empty. Called for every item after each content update, layout and
        selection change. */
    virtual juce::Component* refreshComponentForItem (int itemNumber, bool isItemSelected,
                                                      juce::Component* existingComponentToUpdate) = 0;

    /** "Item " and the item number + 1; not used by the view. */
    virtual juce::String getNameForItem (int itemNumber);

    /** False keeps the Up / Down key search from choosing the item; other keys and the mouse still
        reach it. */
    virtual bool isItemSelectable (int itemNumber);

    /** A click on an item, after the selection rules have run. */
    virtual void itemClicked (int itemNumber, const juce::MouseEvent&);

    /** A double click on an enabled item. */
    virtual void itemDoubleClicked (int itemNumber, const juce::MouseEvent&);

    /** A click (not a drag) released on the view itself rather than on an item. */
    virtual void backgroundClicked (const juce::MouseEvent&);

    /** After every change of the selection, with the new anchor (-1 when nothing is selected). */
    virtual void selectedItemsChanged (int lastItemSelected);

    /** Delete or Backspace while the anchor item is selected. */
    virtual void deleteKeyPressed (int lastItemSelected);

    /** Return while the anchor item is selected, and an item's accessibility "press" action. */
    virtual void returnKeyPressed (int lastItemSelected);

    /** Each time the visible area of the view's viewport changes. */
    virtual void gridWasScrolled();

    /** The description of a drag of these items; a void var or an empty string refuses the drag. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>& itemsToDescribe);

    /** Whether a drag may leave this application's windows. */
    virtual bool mayDragToExternalWindows();

    /** The tooltip of an item's holder, also the help text of its accessibility handler. */
    virtual juce::String getTooltipForItem (int itemNumber);

    /** The mouse cursor over an item's holder. */
    virtual juce::MouseCursor getMouseCursorForItem (int itemNumber);

    /** Called in every layout after the holders were refreshed. Return true after placing every
        item holder (the parent of each item component) in content coordinates yourself: the view's
        flow layout is then skipped. */
    virtual bool layoutItems();

    /** Called at the end of every layout in which getContentSize gave no size, after the view sized
        the content to the items, so further components can be placed relative to them. */
    virtual void contentLaidOut();

    /** A width and height here fix the size of the scrolled content and end the layout. */
    virtual std::optional<juce::Point<int>> getContentSize();

    /** The title of an item's holder and of its accessibility handler: the item number + 1. */
    virtual juce::String getTitleForItem (int itemNumber);

private:
    friend class GridView;

    /** The model's liveness token: a view keeps a weak reference to it beside its model pointer. */
    std::shared_ptr<Empty> token;
};
} // namespace Kest
