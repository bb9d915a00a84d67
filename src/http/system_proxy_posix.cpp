// The system's proxy on Linux: the environment's, as curl reads it.
#include "http/proxy.h"

namespace kestrin {

SystemProxy read_system_proxy(const ProxyEnvironment& lookup) { return system_proxy_from_environment(lookup); }

}  // namespace kestrin
