#pragma once

#include "products/ProductManager.h"

#include <functional>

/** Runs a product's downloaded installer, on the installer pool: refused while a plug-in of the
    family is running, then run silently into the VST2 folder; a successful run records the
    installed version and runs the migrations of older content layouts, a failed one has the
    product verified in depth. The product is verified again at the end. A job asked to stop
    while its installer runs leaves the installer to finish on its own and ends at once, without
    recording or reporting anything of the install. */
class ProductManager::StartInstallerJob : public juce::ThreadPoolJob
{
public:
    /** Message thread: takes the product's record now (none for an unknown id, and the job then
        does nothing). */
    StartInstallerJob (ProductManager& manager, int id, const juce::String& installerPath);
    /** Any thread: the installer of a record that the calling job holds, made in catalogue
        `catalogue`. */
    StartInstallerJob (ProductManager& manager, product::Instance& product, int catalogue, const juce::String& installerPath);

    JobStatus runJob() override;

    /** Writes the installed version and the VST2 folder into the family settings file, with the
        message thread held off. */
    void saveInstalledVersion (const product::Instance& product);

    /** How the messages name a product: its name without the trailing digits of
        "012345679", one blank, its catalogue version. */
    static juce::String labelOf (const product::Instance& product);

    ProductManager& manager;
    int productId;
    juce::File installerFile;

private:
    /** Asks the message thread for a verification of the product (dropped when the manager is
        gone by then, or a catalogue was loaded since). */
    void postVerification (bool deep);

    // The product's record as the job was made; records outlive the jobs that hold them, and the
    // job never looks its product up again.
    product::Instance* const record;
    const int catalogue;
};

/** Starts the installer with the silent switches ("/verysilent", "/sp-") when `silent` and then
    `extraArguments` as one argument; no shell reads any of it. Waits for its end without a time
    limit; true when it ran and ended with exit code 0.

    The wait sleeps until the installer ends: `shouldStop` (when given) is asked as it begins and
    whenever the calling worker (the installer pool's job) is told to exit, or every 50 ms on a
    thread that is no such worker. Once it says stop, the installer is let go to finish on its
    own, neither waited for nor ended (a product's files half installed help nobody), and the
    result is false. */
bool runInstaller (const juce::File& installer, bool silent, const juce::String& extraArguments,
                   const std::function<bool()>& shouldStop = {});
