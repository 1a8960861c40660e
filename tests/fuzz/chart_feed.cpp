// The top-chart feed read for keyword suggestions.
#include "Catalogue/KeywordOpportunityError.h"
#include "Catalogue/LiveKeywordOpportunityChartProvider.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)obrel::LiveKeywordOpportunityChartProvider::parseChartKeywords(obrel::fuzz::bytes(data, size), 50);
    } catch (const obrel::KeywordOpportunityError &) {
    }
    return 0;
}
