#pragma once

// Waiting for what was posted to the message thread, rather than for a time: a test that checks
// that something did not happen checks once the messages that would have done it have run.

namespace Kest::Test
{
/** Runs the message loop until three messages, each posted once the one before has run, have
    run: every message posted before the call (asynchronous updates and calls among them) has run
    by then, and so have the messages those posted in turn, two deep. False after the time-out,
    which only a hang reaches. */
bool runPostedMessages (int timeoutMs = 20000);

/** The same, and then waits until the display has handled every request the program sent it
    (a focus change or a window raised among them): what another client asks the display from
    then on sees their effect. */
bool runPostedMessagesAndDisplayRequests (int timeoutMs = 20000);

/** Only waits until the display has handled every request the program sent it, running no
    message: what another client reads from then on is what the program's own requests made,
    before anything the message loop would do in answer. */
void waitForDisplayRequests();
} // namespace Kest::Test
