// gRPC sizes its thread pools from gpr_cpu_num_cores(), which counts the
// machine's processors whatever the process may use (affinity, cgroup
// quota). This definition answers with the CPUs the process may use, as the
// worker pool does: the source build exports it (exports.map), so that
// Debian's libgrpc, loaded with the module, binds to it first; the prebuilt
// module renames libgpr's own definition (cmake/prebuilt.cmake).
#include "runtime/usable_cpus.h"

extern "C" __attribute__((visibility("default"))) unsigned gpr_cpu_num_cores(void) {
  static const unsigned cpus = ombrix::runtime::usable_cpus();
  return cpus;
}
