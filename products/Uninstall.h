#pragma once

#include "products/ProductManager.h"

/** Uninstalls one product on `taskPool`: a short animation in the queue state Deleting, then
    every listed file is deleted (an installer entry removes the product's plug-in files instead),
    the folders that became empty are removed and the install state is set. A deletion that
    fails leaves the product UpdateAvailable, reports the error and posts a quick verification.
    The product's file list itself is kept. Another job may construct one and run it in place;
    it then treats that job's exit request as its own. */
class ProductManager::DeleteProductJob : public juce::ThreadPoolJob
{
public:
    /** `deleteProduct` has marked the product Deleting; the job puts it back to Idle when it
        ends, and when it is removed from its pool before it ran. */
    DeleteProductJob (ProductManager& manager, int id);
    ~DeleteProductJob() override;

    JobStatus runJob() override;

    ProductManager& manager;
    int productId;

private:
    bool exitRequested() const;
    void run();
    /** Ends the Deleting state that `deleteProduct` set. */
    void release();
    /** The same, and tells the listeners, unless it was done already. */
    void releaseAndTell();

    // The product's record as the job was made; records outlive the jobs that hold them, and the
    // job never looks its product up again.
    product::Instance* const record;
    // The catalogue the record belongs to: what the job posts goes into nothing else.
    const int catalogue;
    bool released = false;
};

/** Deletes the files that the catalogue's delete-list names, on `taskPool`. An entry that the
    server-path check refuses, that names a folder or nothing, is left alone; failures are
    ignored and nothing is reported. */
class ProductManager::DeleteFilesJob : public juce::ThreadPoolJob
{
public:
    DeleteFilesJob (ProductManager& manager, juce::StringArray paths);

    JobStatus runJob() override;

    ProductManager& manager;
    juce::StringArray paths;
};
