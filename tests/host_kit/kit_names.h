// The host kit's names as its tests write them, declared once for all of them.
#ifndef IOP_DB_TESTS_HOST_KIT_KIT_NAMES_H
#define IOP_DB_TESTS_HOST_KIT_KIT_NAMES_H

#include "iop_db_host.h"

using iop_db::host::Answer;
using iop_db::host::Loaded;
using iop_db::host::LoadError;
using iop_db::host::Module;
using iop_db::host::Opened;
using iop_db::host::Outcome;
using iop_db::host::Query;
using iop_db::host::QueryBuilder;
using iop_db::host::Refusal;
using iop_db::host::Store;

#endif
