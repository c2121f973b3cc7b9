#pragma once
// The fields of a multipart/form-data request body, in their order, for the
// services that take form posts. Both endings are read: the closing "--B--"
// and the last "--B" line with nothing after it that some clients write.

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Request;

std::vector<std::pair<std::string, std::string>> MultipartFields(const Request& request);

}  // namespace sim
