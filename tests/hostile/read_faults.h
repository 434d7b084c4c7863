// The reads of the module's code in this test program (linked with --wrap=read): counted, with the
// descriptor flags of the last one, and able to shrink a file just before the next read, that is
// between a load's fstat and its read.
#ifndef IOP_DB_TESTS_HOSTILE_READ_FAULTS_H
#define IOP_DB_TESTS_HOSTILE_READ_FAULTS_H

#include <sys/types.h>

namespace iop_db_hostile {

// Before the next read, truncates the file at `path` to `size` bytes.
void shrink_before_next_read(const char* path, off_t size);

// Read requests made since the last call.
long take_reads();

// fcntl(F_GETFD) of the descriptor of the last read request, -1 before the first.
int descriptor_flags_of_last_read();

}  // namespace iop_db_hostile

#endif
