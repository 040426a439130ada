/*
 * Tests that OrderedListenerList calls listeners in the order they were added, ignores null and
 * duplicate adds, and copes with the list changing during a call without skipping or repeating
 * anyone. Recorder appends its name to a shared log and then runs an optional hook, and that hook
 * is where each test changes the list mid-call. Listeners bundles four recorders, one log and one
 * list, so the table-driven test can build a fresh set for each case. ListFixture offers the same
 * set as a gtest fixture.
 */
#include <gtest/gtest.h>

#include "products/OrderedListenerList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Recorder
{
    std::string name;
    std::vector<std::string>* log;
    std::function<void()> onCall;

    // Logs before running the hook, so a listener that removes itself, or destroys the list, is
    // still recorded.
    void heard()
    {
        log->push_back (name);
        if (onCall)
            onCall();
    }
};

struct Listeners
{
    std::vector<std::string> log;
    Recorder a { "a", &log, {} }, b { "b", &log, {} }, c { "c", &log, {} }, d { "d", &log, {} };
    OrderedListenerList<Recorder> list;

    void callAll() { list.call ([] (Recorder& r) { r.heard(); }); }
    // d is left out so that tests can add it during a call.
    void addAll() { for (auto* r : { &a, &b, &c }) list.add (r); }
};

struct ListFixture : ::testing::Test, Listeners
{
};
} // namespace

TEST_F (ListFixture, CallsInTheOrderOfRegistrationAndIgnoresNullAndDuplicates)
{
    addAll();
    list.add (nullptr);
    list.add (&b);
    list.remove (&d); // not registered: nothing happens
    EXPECT_EQ (list.size(), 3);

    callAll();
    EXPECT_EQ (log, (std::vector<std::string> { "a", "b", "c" }));
}

TEST_F (ListFixture, RemovalDuringACallSkipsNobody)
{
    struct Case
    {
        const char* what;
        std::function<void (Listeners&)> duringB; // runs while b is being called
        std::vector<std::string> firstCall, secondCall;
    };
    // A listener removed before it is reached is not called, removing one already called never
    // makes the next one skipped, and one added during a call is first called in the next call.
    const Case cases[] = {
        { "b removes itself", [] (Listeners& f) { f.list.remove (&f.b); }, { "a", "b", "c" }, { "a", "c" } },
        { "b removes the one before it", [] (Listeners& f) { f.list.remove (&f.a); }, { "a", "b", "c" }, { "b", "c" } },
        { "b removes the one after it", [] (Listeners& f) { f.list.remove (&f.c); }, { "a", "b" }, { "a", "b" } },
        { "b adds one", [] (Listeners& f) { f.list.add (&f.d); }, { "a", "b", "c" }, { "a", "b", "c", "d" } },
        { "b adds one and removes itself",
          [] (Listeners& f) { f.list.add (&f.d); f.list.remove (&f.b); }, { "a", "b", "c" }, { "a", "c", "d" } },
    };

    for (const auto& testCase : cases)
    {
        Listeners f;
        f.addAll();
        bool once = true;
        // std::exchange makes duringB run only in b's first call, so the second callAll shows the
        // list as the change left it.
        f.b.onCall = [&] { if (std::exchange (once, false)) testCase.duringB (f); };

        f.callAll();
        EXPECT_EQ (f.log, testCase.firstCall) << testCase.what;
        f.log.clear();
        f.callAll();
        EXPECT_EQ (f.log, testCase.secondCall) << testCase.what;
    }
}

TEST_F (ListFixture, NestedCallsKeepTheirOwnPlace)
{
    addAll();
    bool nested = false;
    a.onCall = [&]
    {
        // The inner callAll calls a again; it returns at once there, so nesting stops at one
        // level.
        if (std::exchange (nested, true))
            return;
        callAll();           // a, b, c from inside a
        list.remove (&a);    // the outer call goes on with b
    };
    callAll();
    EXPECT_EQ (log, (std::vector<std::string> { "a", "a", "b", "c", "b", "c" }));
}

TEST (OrderedListenerList, ListDestroyedByAListenerStopsTheCall)
{
    std::vector<std::string> log;
    auto list = std::make_unique<OrderedListenerList<Recorder>>();
    Recorder a { "a", &log, {} }, b { "b", &log, {} };
    // Destroys the list from inside its own call; b must then never be called.
    a.onCall = [&] { list.reset(); };
    list->add (&a);
    list->add (&b);

    list->call ([] (Recorder& r) { r.heard(); });
    EXPECT_EQ (log, std::vector<std::string> { "a" });
}
