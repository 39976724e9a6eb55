#include "radio/stream.h"

namespace radio::stream {

// Being built: the network side lands next.
Connection connect(const std::string&) { throw Error("station streams are not available yet"); }
Connection connect_legacy(const std::string&) { throw Error("station streams are not available yet"); }
Opened open(const std::string&, TitleCallback) { throw Error("station streams are not available yet"); }

}  // namespace radio::stream
