#pragma once

#include "views/ProgressFormatter.h"
#include "views/headers/Button.h"
#include "views/headers/HeaderText.h"
#include "views/headers/ProgressBar.h"

class ViewHost;

/** The first item of the download-queue area, 40 pixels high: the title "Queue" and, while
    downloads are queued, a line of batch figures, a thin progress bar of the whole batch and a
    cancel button that pauses the queue and asks whether to stop all downloads (Shift-click:
    pause or resume only). The content area sets its width. Message thread only. */
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ViewHost& host, ProductManager& productManager, ProgressFormatter& progressFormatter);
    ~GUI_QueueHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    ViewHost& host;
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    GUI_HeaderText title { "Queue", "Queue" };
    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueHeader)
};
