#pragma once
// The fixture of the stores that keep an ordered list of station ids
// (favourites, history): a store test that can read the list back.

#include <vector>

#include "radio/tests/RadioTestSupport.h"

namespace radio::testing {

template <class Mgr>
class StationListTest : public StoreTest {
protected:
    // The manager's station ids, in list order.
    std::vector<unsigned> Ids() {
        std::vector<unsigned> ids;
        auto mgr = Mgr::Instance();
        for (unsigned i = 0; i < mgr->GetStationCount(); ++i) ids.push_back(mgr->GetStationIDAtIndex(i));
        return ids;
    }
};

}  // namespace radio::testing
