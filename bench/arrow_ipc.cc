// Decoding and re-encoding a 1,000,000-row time-series batch, beside memcpy of the same bytes.
// Decoding should beat memcpy (it copies no column data); writing should stay within 2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../test/native/arrow_test_util.h"
#include "arrow/access.h"
#include "arrow/stream_reader.h"
#include "arrow/writer.h"

using namespace ombrix::arrow;

namespace {

// Generates one batch of columns, encodes it with stream_of and hands the bytes to measure, first
// as a single stream and then as 16 smaller ones. measure times four things over those bytes: a
// copy into reused memory, a copy into new memory, decoding, and writing. The write step takes its
// input from what the decode step left behind, so the order of the two matters. A failed encode or
// decode, or a size that differs after re-encoding, ends the process with status 1, so report
// prints only figures from complete runs.
constexpr int64_t kRows = 1000000;
constexpr int kRounds = 15;

// The length is kRows whatever v holds, because a Boolean column passes its packed bits here:
// 125,000 bytes for 1,000,000 rows. An empty bits vector gives an empty validity buffer, which
// means that every value is valid.
template <class T>
ArrayPtr fixed(TypePtr type, const std::vector<T>& v, const std::vector<uint8_t>& bits = {}, int64_t nulls = 0) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = kRows;
  a->null_count = nulls;
  a->buffers = {bits.empty() ? Buffer() : Buffer::copy_of(bits.data(), bits.size()),
                Buffer::copy_of(v.data(), v.size() * sizeof(T))};
  return a;
}

RecordBatch series() {
  std::vector<int64_t> time(kRows), count(kRows);
  std::vector<double> usage(kRows), load(kRows);
  std::vector<int32_t> host(kRows), region(kRows);
  std::vector<uint8_t> flags((kRows + 7) / 8, 0), sparse_valid((kRows + 7) / 8, 0);
  std::vector<std::string> notes(kRows);
  int64_t nulls = 0;
  uint64_t x = 88172645463325252ull;
  for (int64_t i = 0; i < kRows; ++i) {
    // A xorshift step from a fixed seed, so each run gets the same values. The seed must not be
    // zero, since a zero state stays zero.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    time[i] = 1700000000000000000 + i * 1000;
    count[i] = static_cast<int64_t>(x % 100000);
    usage[i] = static_cast<double>(x % 10000) / 100;
    load[i] = static_cast<double>(x % 977) / 977;
    host[i] = static_cast<int32_t>(i % 50);
    region[i] = static_cast<int32_t>(x % 4);
    if (x & 1) flags[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    // Rows 0, 10, 20 and so on stay null, 100,000 in all. The count has to agree with the cleared
    // bits, because it is stored beside the bitmap.
    if (i % 10) {
      sparse_valid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      ++nulls;
    }
    notes[i] = "note-" + std::to_string(x % 1000);
  }
  std::vector<std::string> hosts, regions{"eu-west", "eu-north", "us-east", "ap-south"};
  for (int i = 0; i < 50; ++i) hosts.push_back("host-" + std::to_string(i));
  auto dict = [&](const std::vector<int32_t>& keys, const std::vector<std::string>& values) {
    // fixed returns a pointer to const data, so its result is copied into a mutable ArrayData
    // before the dictionary is attached.
    auto a =
        std::make_shared<ArrayData>(*fixed(dictionary_type(make_type(TypeId::Int32), make_type(TypeId::Utf8)), keys));
    a->dictionary = testing::utf8_array(values);
    return ArrayPtr(a);
  };
  std::vector<std::pair<std::string, ArrayPtr>> columns = {
      {"time", fixed(timestamp_type(TimeUnit::Nanosecond, "UTC"), time)},
      {"host", dict(host, hosts)},
      {"region", dict(region, regions)},
      {"usage", fixed(make_type(TypeId::Float64), usage)},
      {"load", fixed(make_type(TypeId::Float64), load, sparse_valid, nulls)},
      {"count", fixed(make_type(TypeId::Int64), count)},
      {"ok", fixed(make_type(TypeId::Boolean), flags)},
      {"note", testing::utf8_array(notes)},
  };
  auto schema = std::make_shared<Schema>();
  // The batch points to the same Schema object that the loop below fills, so fields added later
  // are seen through batch.schema.
  RecordBatch batch{schema, kRows, {}};
  for (auto& [name, array] : columns) {
    schema->fields.push_back(make_field(name, array->type));
    batch.columns.push_back(array);
  }
  return batch;
}

// Keeps the shortest of kRounds runs: interruptions by the system can only lengthen a run, so the
// minimum is the least disturbed one.
template <class F>
double best_seconds(F&& f) {
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Times are in seconds, each from the fastest round over all streams; bytes is the summed size of
// the streams.
struct Figures {
  size_t bytes;
  double copy, copy_fresh, decode, write;
};

// Streams of one batch each, as the Raw serializer writes them and a Flight server sends them.
Figures measure(const std::vector<Buffer>& streams) {
  Figures f{0, 0, 0, 0, 0};
  for (const Buffer& s : streams) f.bytes += s.size();
  // Filling with 1 writes to the whole target before the clock starts, so the copy rounds do not
  // pay for first-touch page faults.
  std::vector<uint8_t> target(f.bytes, 1);
  volatile uint8_t sink = 0;
  f.copy = best_seconds([&] {
    size_t pos = 0;
    for (const Buffer& s : streams) {
      std::memcpy(target.data() + pos, s.data(), s.size());
      pos += s.size();
    }
    // Reading a copied byte into a volatile keeps the compiler from dropping the copy as unused.
    sink = sink + target[f.bytes / 2];
  });
  f.copy_fresh = best_seconds([&] {
    for (const Buffer& s : streams) {
      // Allocating inside the loop puts the allocation, the first write to the memory and its
      // release into the timed part.
      Bytes fresh(s.size());
      std::memcpy(fresh.data(), s.data(), s.size());
      sink = sink + fresh.data()[s.size() / 2];
    }
  });
  std::vector<RecordBatch> decoded(streams.size());
  f.decode = best_seconds([&] {
    for (size_t k = 0; k < streams.size(); ++k) {
      auto items = read_stream(streams[k]);
      if (items.size() != 1 || !items[0].ok()) {
        std::fprintf(stderr, "decode failed: %s\n",
                     items.empty() || items[0].ok() ? "no batch" : items[0].error().message.c_str());
        std::exit(1);
      }
      // From the second round on, this also replaces the previous round's batch within the timed
      // part. The last round's batches remain for the write step.
      decoded[k] = std::move(items[0]).value();
    }
  });
  size_t rewritten = 0;
  f.write = best_seconds([&] {
    rewritten = 0;
    for (const RecordBatch& batch : decoded) {
      auto out = write_stream(batch);
      // A failed write adds 0, so it surfaces as a size mismatch after the timing.
      rewritten += out.ok() ? out.value().size() : 0;
    }
  });
  if (rewritten != f.bytes) {
    std::fprintf(stderr, "re-encoded size %zu differs from %zu\n", rewritten, f.bytes);
    std::exit(1);
  }
  return f;
}

void report(const char* title, const Figures& f) {
  // Decimal units: 50 MB copied in 5 ms prints as 10.00 GB/s (0.05 / 0.005).
  const double gb = static_cast<double>(f.bytes) / 1e9;
  std::printf("%s: %.1f MB\n", title, f.bytes / 1e6);
  std::printf("  memcpy          %8.3f ms  %6.2f GB/s\n", f.copy * 1e3, gb / f.copy);
  std::printf("  memcpy (fresh)  %8.3f ms  %6.2f GB/s  %5.2fx memcpy time\n", f.copy_fresh * 1e3, gb / f.copy_fresh,
              f.copy_fresh / f.copy);
  std::printf("  decode          %8.3f ms  %6.2f GB/s  %5.2fx memcpy time\n", f.decode * 1e3, gb / f.decode,
              f.decode / f.copy);
  std::printf("  write           %8.3f ms  %6.2f GB/s  %5.2fx memcpy time, %5.2fx fresh memcpy time\n", f.write * 1e3,
              gb / f.write, f.write / f.copy, f.write / f.copy_fresh);
}

Buffer stream_of(const RecordBatch& batch) {
  auto written = write_stream(batch);
  if (!written.ok()) {
    std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
    std::exit(1);
  }
  return Buffer::copy_of(written.value().data(), written.value().size());
}

}  // namespace

int main() {
  const RecordBatch batch = series();
  std::printf("arrow_ipc: %lld rows (time, 2 dictionary tags, 2 float64, int64, bool, utf8), best of %d rounds\n",
              static_cast<long long>(kRows), kRounds);
  report("one batch of 1,000,000 rows", measure({stream_of(batch)}));
  std::vector<Buffer> parts;
  constexpr int64_t kPart = 62500;  // about 3.3 MB: under gRPC's 4 MiB message limit
  // 1,000,000 / 62,500 is exactly 16, so no slice runs past the end, which slice itself does not
  // check. 62,500 is 4 more than a multiple of 8, so every second slice starts at bit 4 of a
  // bitmap byte.
  for (int64_t offset = 0; offset < kRows; offset += kPart) parts.push_back(stream_of(slice(batch, offset, kPart)));
  report("16 batches of 62,500 rows", measure(parts));
  return 0;
}
