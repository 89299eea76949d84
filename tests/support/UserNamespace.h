#pragma once

namespace vantrel::test {

// Moves the calling process into a new user namespace in which it holds every capability, so
// that it may make network and mount namespaces without being root. A process that may set
// ids (root) keeps its view of every owner: each id it knows maps onto itself. Anyone else
// becomes root inside, mapped onto their own uid and gid. Must run while the process has a
// single thread. Throws std::runtime_error with the failing step and errno text.
void enterUserNamespace();

// True when the process holds `capability` (a CAP_* number) in its effective set.
bool hasCapability(int capability);

}  // namespace vantrel::test
