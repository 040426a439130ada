#pragma once

/** The filter and sort numbers of a product list, as the content area applies them and the
    expansions header's menu offers them (the matching is ProductManager::applyFilter). */
struct ProductListOrder
{
    enum Filter : int
    {
        owned = 0,
        installed = 1,
        notInstalled = 2,
        outdated = 3,
        inQueue = 4,
        freeProducts = 5,
        newReleases = 6
    };

    enum Sort : int
    {
        alphabetical = 1,
        purchaseDate = 2,
        releaseDate = 3,
        queuePosition = 4
    };
};
