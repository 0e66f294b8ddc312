// Application counter blocks: the deprecated memcache block (0:2200), HTTP
// (0:2201), application transactions (4300:5), and the newer JVM (0:2105,
// 0:2106), application (0:2202, 0:2203, 0:2206) and current memcache
// (0:2204) blocks.
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

// Row order is wire order: the rows carry no offsets, so a row added, moved or given another width
// shifts every field after it. The 30 u32 and 3 u64 fields take 30 * 4 + 3 * 8 = 144 bytes.
// Nothing is padded: memcache_bytes starts at byte 124, which is no multiple of 8, and is put
// together from two 4-byte words.
constexpr CounterField kMemcache[] = {
    {"memcache_uptime", W::u32},
    {"memcache_rusage_user", W::u32},
    {"memcache_rusage_system", W::u32},
    {"memcache_curr_connections", W::u32},
    {"memcache_total_connections", W::u32},
    {"memcache_connection_structures", W::u32},
    {"memcache_cmd_get", W::u32},
    {"memcache_cmd_set", W::u32},
    {"memcache_cmd_flush", W::u32},
    {"memcache_get_hits", W::u32},
    {"memcache_get_misses", W::u32},
    {"memcache_delete_misses", W::u32},
    {"memcache_delete_hits", W::u32},
    {"memcache_incr_misses", W::u32},
    {"memcache_incr_hits", W::u32},
    {"memcache_decr_misses", W::u32},
    {"memcache_decr_hits", W::u32},
    {"memcache_cas_misses", W::u32},
    {"memcache_cas_hits", W::u32},
    {"memcache_cas_badval", W::u32},
    {"memcache_auth_cmds", W::u32},
    {"memcache_auth_errors", W::u32},
    {"memcache_bytes_read", W::u64},
    {"memcache_bytes_written", W::u64},
    {"memcache_limit_maxbytes", W::u32},
    {"memcache_accepting_conns", W::u32},
    {"memcache_listen_disabled_num", W::u32},
    {"memcache_threads", W::u32},
    {"memcache_conn_yields", W::u32},
    {"memcache_bytes", W::u64},
    {"memcache_curr_items", W::u32},
    {"memcache_total_items", W::u32},
    {"memcache_evictions", W::u32},
};

// Fifteen u32 counts, 60 bytes: nine by method, then six by status class. The keys go to the
// output exactly as spelled here, so a changed spelling changes what consumers of the output see.
constexpr CounterField kHttp[] = {
    {"http_method_option_count", W::u32},
    {"http_method_get_count", W::u32},
    {"http_method_head_count", W::u32},
    {"http_method_post_count", W::u32},
    {"http_method_put_count", W::u32},
    {"http_method_delete_count", W::u32},
    {"http_method_trace_count", W::u32},
    {"http_methd_connect_count", W::u32},
    {"http_method_other_count", W::u32},
    {"http_status_1XX_count", W::u32},
    {"http_status_2XX_count", W::u32},
    {"http_status_3XX_count", W::u32},
    {"http_status_4XX_count", W::u32},
    {"http_status_5XX_count", W::u32},
    {"http_status_other_count", W::u32},
};

// 4 + 4 + 8 = 16 bytes. With only 12 left in the datagram, decodeFields reads word by word:
// transactions and errors are still printed, then the high word of duration_uS is read and the
// missing low word ends the decoding before that field is printed.
constexpr CounterField kAppTransactions[] = {
    {"transactions", W::u32},
    {"errors", W::u32},
    {"duration_uS", W::u64},
};

// Each buffer is one byte larger than the longest string its block may carry, because decodeString
// does not fill the last byte with text: 65 keeps 64 bytes, 33 keeps 32.
constexpr size_t kJvmNameSize = 65;     // string<64>
constexpr size_t kJvmVendorSize = 33;   // string<32>
constexpr size_t kJvmVersionSize = 33;  // string<32>
constexpr size_t kAppNameSize = 33;     // string<32>

// Eight u64 memory sizes come first, then eleven u32 values: 8 * 8 + 11 * 4 = 108 bytes.
constexpr CounterField kJvmStatistics[] = {
    {"jvm_heap_initial", W::u64},
    {"jvm_heap_used", W::u64},
    {"jvm_heap_committed", W::u64},
    {"jvm_heap_max", W::u64},
    {"jvm_non_heap_initial", W::u64},
    {"jvm_non_heap_used", W::u64},
    {"jvm_non_heap_committed", W::u64},
    {"jvm_non_heap_max", W::u64},
    {"jvm_gc_count", W::u32},
    {"jvm_gc_time", W::u32},
    {"jvm_classes_loaded", W::u32},
    {"jvm_classes_total", W::u32},
    {"jvm_classes_unloaded", W::u32},
    {"jvm_compilation_time", W::u32},
    {"jvm_thread_num_live", W::u32},
    {"jvm_thread_num_daemon", W::u32},
    {"jvm_thread_num_started", W::u32},
    {"jvm_fd_open_count", W::u32},
    {"jvm_fd_max_count", W::u32},
};

// The counts after the application name, one per operation status.
constexpr CounterField kAppOperationCounts[] = {
    {"app_op_success", W::u32},
    {"app_op_other", W::u32},
    {"app_op_timeout", W::u32},
    {"app_op_internal_error", W::u32},
    {"app_op_bad_request", W::u32},
    {"app_op_forbidden", W::u32},
    {"app_op_too_large", W::u32},
    {"app_op_not_implemented", W::u32},
    {"app_op_not_found", W::u32},
    {"app_op_unavailable", W::u32},
    {"app_op_unauthorized", W::u32},
};

// The two u64 memory fields sit between u32 fields, at bytes 8 and 16; the whole block is 40
// bytes.
constexpr CounterField kAppResources[] = {
    {"app_user_time", W::u32},
    {"app_system_time", W::u32},
    {"app_mem_used", W::u64},
    {"app_mem_max", W::u64},
    {"app_fd_open", W::u32},
    {"app_fd_max", W::u32},
    {"app_conn_open", W::u32},
    {"app_conn_max", W::u32},
};

constexpr CounterField kAppWorkers[] = {
    {"app_workers_active", W::u32},
    {"app_workers_idle", W::u32},
    {"app_workers_max", W::u32},
    {"app_req_delayed", W::u32},
    {"app_req_dropped", W::u32},
};

// The current memcache block, which replaces 0:2200: another order, other
// fields, and a 64-bit limit_maxbytes.
constexpr CounterField kMemcacheCurrent[] = {
    {"memcache_cmd_set", W::u32},
    {"memcache_cmd_touch", W::u32},
    {"memcache_cmd_flush", W::u32},
    {"memcache_get_hits", W::u32},
    {"memcache_get_misses", W::u32},
    {"memcache_delete_hits", W::u32},
    {"memcache_delete_misses", W::u32},
    {"memcache_incr_hits", W::u32},
    {"memcache_incr_misses", W::u32},
    {"memcache_decr_hits", W::u32},
    {"memcache_decr_misses", W::u32},
    {"memcache_cas_hits", W::u32},
    {"memcache_cas_misses", W::u32},
    {"memcache_cas_badval", W::u32},
    {"memcache_auth_cmds", W::u32},
    {"memcache_auth_errors", W::u32},
    {"memcache_threads", W::u32},
    {"memcache_conn_yields", W::u32},
    {"memcache_listen_disabled_num", W::u32},
    {"memcache_curr_connections", W::u32},
    {"memcache_rejected_connections", W::u32},
    {"memcache_total_connections", W::u32},
    {"memcache_connection_structures", W::u32},
    {"memcache_evictions", W::u32},
    {"memcache_reclaimed", W::u32},
    {"memcache_curr_items", W::u32},
    {"memcache_total_items", W::u32},
    {"memcache_bytes_read", W::u64},
    {"memcache_bytes_written", W::u64},
    {"memcache_bytes", W::u64},
    {"memcache_limit_maxbytes", W::u64},
};

}  // namespace

// None of the tables here names a sample record member, so when no fields are printed decodeFields
// just takes the block's bytes in one step and keeps nothing. For the same reason the rows of
// these blocks in kCounterBlockTypes set no group bits.
void decodeMemcacheCounters(Decoder& d) { decodeFields(d, kMemcache); }
void decodeHttpCounters(Decoder& d) { decodeFields(d, kHttp); }
void decodeAppCounters(Decoder& d) { decodeFields(d, kAppTransactions); }

// Three strings of varying length have no fixed size to sum up, so this block cannot be a
// CounterField table. The calls follow wire order, as each string starts where the one before it
// ended. The buffers are only working space and are dropped on return.
void decodeJvmRuntime(Decoder& d) {
  char name[kJvmNameSize];
  char vendor[kJvmVendorSize];
  char version[kJvmVersionSize];
  decodeString(d, "jvm_vm_name", name, sizeof name);
  decodeString(d, "jvm_vm_vendor", vendor, sizeof vendor);
  decodeString(d, "jvm_vm_version", version, sizeof version);
}

void decodeJvmStatistics(Decoder& d) { decodeFields(d, kJvmStatistics); }

void decodeAppOperations(Decoder& d) {
  char application[kAppNameSize];
  // The name has to be read even when nothing is printed: its length varies, and only reading it
  // brings the reader to the first count. The eleven counts behind it are fixed, 44 bytes, and can
  // go through the table.
  decodeString(d, "app_name", application, sizeof application);
  decodeFields(d, kAppOperationCounts);
}

void decodeAppResources(Decoder& d) { decodeFields(d, kAppResources); }
// Must not share a table with decodeMemcacheCounters, although many keys are the same: the old
// block sends delete_misses before delete_hits, this one the hits first, so the wrong table would
// swap the values without any read failing.
void decodeMemcacheCountersCurrent(Decoder& d) { decodeFields(d, kMemcacheCurrent); }
void decodeAppWorkers(Decoder& d) { decodeFields(d, kAppWorkers); }
