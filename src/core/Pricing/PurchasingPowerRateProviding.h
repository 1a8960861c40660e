#pragma once

#include "Model/PurchasingPowerDataset.h"
#include "Platform/Cancellation.h"

#include <qcoro/qcorotask.h>

namespace obrel {

// Source of the purchasing-power dataset.
class PurchasingPowerRateProviding {
public:
    virtual ~PurchasingPowerRateProviding() = default;
    // The backend's dataset if it can be had, else the cached one.
    virtual QCoro::Task<PurchasingPowerDataset> loadDataset(Cancellation cancellation = {}) = 0;
    // Always asks the backend; on success the cache file holds the result.
    virtual QCoro::Task<PurchasingPowerDataset> refreshDataset(Cancellation cancellation = {}) = 0;
};

} // namespace obrel
