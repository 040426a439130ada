#pragma once

#include "products/ProductManager.h"

#include <functional>

/** The program's self-update: asks the catalogue server whether a newer program is offered and
    runs its installer. Both operations block the calling thread (the download pool's update
    check). Only HTTPS with certificate verification is used, and only a complete answer with
    status 200 and a body counts; on any failure nothing is started and the program goes on. */
class AutoUpdater : public ProductManager::SelfUpdater
{
public:
    /** Does no network work; the installer address starts empty. */
    AutoUpdater();
    ~AutoUpdater() override;

    /** GET "/update/<version>/" with "os", "os-version" and "arch". True when the reply offers an
        installer address ("url_win"); the reply's version is not compared (the server decides). */
    bool checkForUpdates() override;

    /** Fetches the offered installer into the user's own temporary folder (which outlives the
        program) as "Kest Zubit Setup.exe", starts it with "/VERYSILENT" (directly, no shell) and,
        once it runs, asks the application to quit. False, with nothing asked, when the download,
        the write or the start failed. */
    bool updateNow() override;

    /** Makes the manager's update check of each download batch use a fresh AutoUpdater. */
    static void attachTo (ProductManager& productManager);

    juce::String getInstallerUrl() const { return installerUrl; }

    /** How the application is asked to quit; the framework's quit request unless replaced. */
    std::function<void()> requestQuit;

    /** The file the installer is written to. */
    static juce::File getInstallerFile();

private:
    juce::String installerUrl;
};
