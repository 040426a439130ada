#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** A list of listeners that calls them in the order in which they were added.

    During a call, a listener that is removed is not called afterwards and the ones behind it
    move up without being skipped; a listener added during a call first hears the next call.
    Calls may nest (a listener may cause another notification), and the list may be destroyed
    by a listener while it is being called.

    There is no lock: the list is used from one thread at a time (the message thread, or a
    thread holding the message-manager lock). */
template <typename ListenerType>
class OrderedListenerList
{
public:
    OrderedListenerList() = default;
    OrderedListenerList (const OrderedListenerList&) = delete;
    OrderedListenerList& operator= (const OrderedListenerList&) = delete;

    ~OrderedListenerList()
    {
        for (auto* call = activeCalls; call != nullptr; call = call->outer)
            call->list = nullptr;
    }

    /** Appends a listener; null and listeners already in the list are ignored. */
    void add (ListenerType* listener)
    {
        if (listener != nullptr && ! contains (listener))
            listeners.push_back (listener);
    }

    /** Removes a listener; safe inside a call, including a listener removing itself. */
    void remove (ListenerType* listener)
    {
        const auto found = std::find (listeners.begin(), listeners.end(), listener);
        if (found == listeners.end())
            return;

        const auto index = (std::size_t) (found - listeners.begin());
        listeners.erase (found);

        for (auto* call = activeCalls; call != nullptr; call = call->outer)
        {
            if (index < call->next)
                --call->next;
            if (index < call->end)
                --call->end;
        }
    }

    bool contains (ListenerType* listener) const
    {
        return std::find (listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    int size() const noexcept { return (int) listeners.size(); }
    bool isEmpty() const noexcept { return listeners.empty(); }

    /** Calls `callback (listener)` for each listener, first added first. */
    template <typename Callback>
    void call (Callback&& callback)
    {
        if (listeners.empty())
            return;

        ActiveCall self (*this);

        while (self.list != nullptr && self.next < self.end)
        {
            auto* listener = listeners[self.next++];
            callback (*listener);
        }
    }

private:
    // One running call, linked into the list while it runs. When a listener destroys the list,
    // the list clears `list` so that nothing of it is touched afterwards.
    struct ActiveCall
    {
        // GCC cannot see that the destructor unlinks this object again and warns about a
        // dangling pointer here.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        explicit ActiveCall (OrderedListenerList& owner)
            : list (&owner), end (owner.listeners.size()), outer (owner.activeCalls)
        {
            owner.activeCalls = this;
        }
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif

        ~ActiveCall()
        {
            if (list != nullptr)
                list->activeCalls = outer;
        }

        ActiveCall (const ActiveCall&) = delete;
        ActiveCall& operator= (const ActiveCall&) = delete;

        OrderedListenerList* list;
        std::size_t next = 0; // index of the next listener to call
        std::size_t end;      // one past the last listener this call reaches
        ActiveCall* outer;
    };

    std::vector<ListenerType*> listeners;
    ActiveCall* activeCalls = nullptr;
};
