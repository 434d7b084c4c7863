// The example host's IOP logic: the stack starts it once with a loaded module, asks it per
// connection whether an interoperability exception applies to the remote device, and stops it at
// shutdown. Built on the host kit (iop_db_host.h).
//
// Threads: any number of threads may call applies() at once, also while the stack's own thread
// calls start() or stop(); an applies() that comes after stop() answers false without reaching
// the module, and one in flight finishes before the module can be unloaded. start() and stop()
// are not called by two threads at once.
#ifndef EXAMPLE_HOST_INTEROP_CHECKER_H
#define EXAMPLE_HOST_INTEROP_CHECKER_H

#include <iop_db_host.h>

#include <cstdint>

namespace example_host {

// What the stack knows of a remote device when it connects.
struct Device {
  const char* name;     // its remote name; null while the name is not resolved yet
  const char* address;  // "00:11:22:33:44:55"
  uint16_t product_id;  // from its Device ID record
};

class InteropChecker {
 public:
  // Opens the module's database, falling back to the system database when the downloadable one
  // cannot be read; the open store keeps the module loaded. False when no database can be had:
  // then no exception applies, and the stack runs without. On a started checker it opens again
  // and then closes the earlier open, returning as soon as the applies() already running have,
  // whatever number of threads keep asking.
  bool start(const iop_db::host::Module& module);
  // Closes the database, after any applies() in flight; the module is unloaded with it unless
  // the caller still holds it. Also done when the checker goes.
  void stop();

  // Whether the exception `query_id` applies to `device`.
  bool applies(const char* query_id, const Device& device) const;

 private:
  iop_db::host::Store store_;
};

}  // namespace example_host

#endif
