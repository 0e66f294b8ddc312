// Application counter blocks (tags 0:2200, 0:2201 and 4300:5).
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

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

constexpr CounterField kAppTransactions[] = {
    {"transactions", W::u32},
    {"errors", W::u32},
    {"duration_uS", W::u64},
};

}  // namespace

void decodeMemcacheCounters(Decoder& d) { decodeFields(d, kMemcache); }
void decodeHttpCounters(Decoder& d) { decodeFields(d, kHttp); }
void decodeAppCounters(Decoder& d) { decodeFields(d, kAppTransactions); }
