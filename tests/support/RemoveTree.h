#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

// Removes `path` and everything below it that lies on the same mount as `path`, like
// `rm -rf --one-file-system` and stricter: a bind mount of a folder of the same file system has
// the same st_dev, so the mount itself is compared too. It never descends into another mount
// and never removes a mount point; it returns the paths it left for that reason, empty when
// everything is gone. A `path` that is itself a mount's root is left whole. Other errors (an
// entry that vanished, a folder it may not write) are passed over, as a clean-up must.
std::vector<std::string> removeTreeOnItsMount(const std::string& path);

}  // namespace vantrel::test
