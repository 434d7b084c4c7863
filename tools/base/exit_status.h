// The exit statuses that the subcommands of the iop-db tool share.
#ifndef IOP_DB_TOOLS_BASE_EXIT_STATUS_H
#define IOP_DB_TOOLS_BASE_EXIT_STATUS_H

namespace iop_db_tool {

constexpr int kExitMatch = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;

}  // namespace iop_db_tool

#endif
