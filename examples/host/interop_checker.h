// The example host's IOP logic: the stack starts it once with a loaded module, asks it per
// connection whether an interoperability exception applies to the remote device, and stops it at
// shutdown. Built on the host kit (iop_db_host.h); any host thread may call applies().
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
  // Takes the module and opens its database, falling back to the system database when the
  // downloadable one cannot be read. False when no database can be had: then no exception
  // applies, and the stack runs without.
  bool start(iop_db::host::Module module);
  // Closes the database and unloads the module; also done when the checker goes.
  void stop();

  // Whether the exception `query_id` applies to `device`.
  bool applies(const char* query_id, const Device& device) const;

 private:
  // Declared first, so that the store is closed before the module is unloaded.
  iop_db::host::Module module_;
  iop_db::host::Store store_;
};

}  // namespace example_host

#endif
