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
    DeleteProductJob (ProductManager& manager, int id);

    JobStatus runJob() override;

    ProductManager& manager;
    int productId;

private:
    bool exitRequested() const;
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
