// The benchmark groups of iop_db_bench, registered by main in this order.
#ifndef IOP_DB_BENCH_BENCHMARKS_H
#define IOP_DB_BENCH_BENCHMARKS_H

void register_compare_benchmarks();
void register_scan_benchmarks();
void register_load_benchmarks();

#endif
