// The record writer against a raw copy of the same bytes, both into a sink that discards them.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "listing/record_writer.h"

#include "../tests/support/memory_stream.h"

namespace quillmot {
namespace {

// Makes 512 records whose names and comments vary in length. For i = 27 the name is "Group number
// B-xxx" (27 % 26 = 1, 27 % 12 = 3), the id is 100027 and the comment is "Members of team "
// followed by seven y's.
std::vector<GroupRecord> sample_groups() {
  std::vector<GroupRecord> groups;
  for (uint32_t i = 0; i < 512; ++i)
    groups.push_back({u"Group number " + std::u16string(1, char16_t(u'A' + i % 26)) + u"-" +
                          std::u16string(i % 12, u'x'),
                      100000 + i, u"Members of team " + std::u16string(i % 20, u'y')});
  return groups;
}

// Function-local statics: /dev/null is opened once and this one sink is shared by every benchmark
// run, each of which wraps it in its own TextStream.
DescriptorSink& discard_sink() {
  static int fd = open("/dev/null", O_WRONLY);
  static DescriptorSink sink(fd);
  return sink;
}

void BM_Writer(benchmark::State& state) {
  const auto level = static_cast<QueryLevel>(state.range(0));
  const std::vector<GroupRecord> groups = sample_groups();
  RunSettings settings;
  testing::MemoryStream sizing;
  // An untimed first pass into a memory stream measures how many bytes one pass over the groups
  // writes, so the bytes-per-second figure counts real output.
  RecordWriter sizer(settings, sizing);
  for (const GroupRecord& g : groups) sizer.write_group_record(g, level);
  const size_t bytes = sizing.captured().size();

  TextStream out(discard_sink());
  RecordWriter writer(settings, out);
  for (auto _ : state)
    for (const GroupRecord& g : groups) writer.write_group_record(g, level);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(groups.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
// Each argument is cast to a QueryLevel, so the same records are timed at three levels.
BENCHMARK(BM_Writer)->Arg(0)->Arg(1)->Arg(2);

// The limit: the very bytes the writer produces, copied through the same stream.
void BM_RawCopy(benchmark::State& state) {
  const auto level = static_cast<QueryLevel>(state.range(0));
  const std::vector<GroupRecord> groups = sample_groups();
  RunSettings settings;
  std::vector<std::string> records;
  size_t bytes = 0;
  // Each record is rendered by a writer of its own into a stream of its own. The timed loop then
  // copies exactly the writer's bytes for each record, with no formatting.
  for (const GroupRecord& g : groups) {
    testing::MemoryStream one;
    RecordWriter(settings, one).write_group_record(g, level);
    records.push_back(one.captured());
    bytes += records.back().size();
  }
  TextStream out(discard_sink());
  for (auto _ : state)
    for (const std::string& record : records) out.write_bytes(record);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(groups.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawCopy)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace quillmot

BENCHMARK_MAIN();
