// Virtual-node and application counter blocks.
#include <gtest/gtest.h>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Feeds virtual-node and application counter blocks to the decoder and compares the printed text,
// then checks how a 64-bit field is put together from two words. The layout tests give each field
// its position in the block as its value, so a key that is missing, swapped or read at the wrong
// width shows up as a wrong number. The last test builds its blocks word by word instead, because
// small position numbers say little about the high word.
TEST(VirtualCounters, EveryBlockPrintsItsKeysInWireOrder) {
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kVirtNodeLayout),
      fixedCounterBlock(kVirtCpuLayout),
      fixedCounterBlock(kVirtMemoryLayout),
      fixedCounterBlock(kVirtDiskIoLayout),
      fixedCounterBlock(kVirtNetIoLayout),
  });
  // The numbers start again at 1 after each counterBlock_tag line. A decoder that took one word
  // too many or too few would print shifted values within its block.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:2100\n"
            "vnode_mhz 1\n"
            "vnode_cpus 2\n"
            "vnode_memory 3\n"
            "vnode_memory_free 4\n"
            "vnode_num_domains 5\n"
            "counterBlock_tag 0:2101\n"
            "vcpu_state 1\n"
            "vcpu_cpu_mS 2\n"
            "vcpu_cpuCount 3\n"
            "counterBlock_tag 0:2102\n"
            "vmem_memory 1\n"
            "vmem_maxMemory 2\n"
            "counterBlock_tag 0:2103\n"
            "vdsk_capacity 1\n"
            "vdsk_allocation 2\n"
            "vdsk_available 3\n"
            "vdsk_rd_req 4\n"
            "vdsk_rd_bytes 5\n"
            "vdsk_wr_req 6\n"
            "vdsk_wr_bytes 7\n"
            "vdsk_errs 8\n"
            "counterBlock_tag 0:2104\n"
            "vnio_bytes_in 1\n"
            "vnio_pkts_in 2\n"
            "vnio_errs_in 3\n"
            "vnio_drops_in 4\n"
            "vnio_bytes_out 5\n"
            "vnio_pkts_out 6\n"
            "vnio_errs_out 7\n"
            "vnio_drops_out 8\n");
  // Standard error holds the banner alone, so no block raised a decode error or a warning.
  EXPECT_EQ(r.err, kPcapBanner);
}

// The last block prints its tag as 4300:5, so this test also covers a tag with a non-zero number
// before the colon.
TEST(AppCounters, EveryBlockPrintsItsKeysInWireOrder) {
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kMemcacheLayout),
      fixedCounterBlock(kHttpLayout),
      fixedCounterBlock(kAppTransactionsLayout),
  });
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:2200\n"
            "memcache_uptime 1\n"
            "memcache_rusage_user 2\n"
            "memcache_rusage_system 3\n"
            "memcache_curr_connections 4\n"
            "memcache_total_connections 5\n"
            "memcache_connection_structures 6\n"
            "memcache_cmd_get 7\n"
            "memcache_cmd_set 8\n"
            "memcache_cmd_flush 9\n"
            "memcache_get_hits 10\n"
            "memcache_get_misses 11\n"
            "memcache_delete_misses 12\n"
            "memcache_delete_hits 13\n"
            "memcache_incr_misses 14\n"
            "memcache_incr_hits 15\n"
            "memcache_decr_misses 16\n"
            "memcache_decr_hits 17\n"
            "memcache_cas_misses 18\n"
            "memcache_cas_hits 19\n"
            "memcache_cas_badval 20\n"
            "memcache_auth_cmds 21\n"
            "memcache_auth_errors 22\n"
            "memcache_bytes_read 23\n"
            "memcache_bytes_written 24\n"
            "memcache_limit_maxbytes 25\n"
            "memcache_accepting_conns 26\n"
            "memcache_listen_disabled_num 27\n"
            "memcache_threads 28\n"
            "memcache_conn_yields 29\n"
            "memcache_bytes 30\n"
            "memcache_curr_items 31\n"
            "memcache_total_items 32\n"
            "memcache_evictions 33\n"
            "counterBlock_tag 0:2201\n"
            "http_method_option_count 1\n"
            "http_method_get_count 2\n"
            "http_method_head_count 3\n"
            "http_method_post_count 4\n"
            "http_method_put_count 5\n"
            "http_method_delete_count 6\n"
            "http_method_trace_count 7\n"
            "http_methd_connect_count 8\n"
            "http_method_other_count 9\n"
            "http_status_1XX_count 10\n"
            "http_status_2XX_count 11\n"
            "http_status_3XX_count 12\n"
            "http_status_4XX_count 13\n"
            "http_status_5XX_count 14\n"
            "http_status_other_count 15\n"
            "counterBlock_tag 4300:5\n"
            "transactions 1\n"
            "errors 2\n"
            "duration_uS 3\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

// Uses words that differ from each other, so that reading them in the wrong order gives another
// number.
TEST(VirtualAndAppCounters, SixtyFourBitFieldsTakeTheHighWordFirst) {
  struct Case {
    const char* name;
    Xdr block;
    // Searched for as a substring of the output. The closing line feed matters: without it
    // "vmem_memory 1" would also match a value such as 12.
    const char* line;
  };
  // The value is high * 2^32 + low. Words 0 and 1 give 1, words 1 and 0 give 4294967296, and
  // 0xFFFFFFFF with 0xFFFFFFFE gives 2^64 - 2, which a signed print would show as -2.
  const Case cases[] = {
      {"vmem_memory as the words 0 and 1", tagged(counterTag::kVirtMemory, Xdr().u32(0).u32(1).u32(0).u32(0)),
       "vmem_memory 1\n"},
      {"memcache_bytes_read as the words 1 and 0",
       tagged(counterTag::kMemcache, [] {
         Xdr x;
         // Keys 1 to 22, up to memcache_auth_errors, take one word each, so the pair that follows
         // lands on memcache_bytes_read.
         for (int i = 0; i < 22; ++i) x.u32(0);
         x.u32(1).u32(0);
         // Fills the block to its end: ten keys remain in twelve words, as some of them are two
         // words wide. The expected zeros on both sides of memcache_bytes_read show that the pair
         // did not spill into its neighbours.
         for (int i = 0; i < 12; ++i) x.u32(0);
         return x;
       }()),
       "memcache_auth_errors 0\nmemcache_bytes_read 4294967296\nmemcache_bytes_written 0\n"},
      {"duration_uS as the words 0xFFFFFFFF and 0xFFFFFFFE",
       tagged(counterTag::kAppTransactions, Xdr().u32(0).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFE)),
       "duration_uS 18446744073709551614\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = decodeCounterBlocks({c.block});
    EXPECT_NE(blockLines(r.out).find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

}  // namespace
