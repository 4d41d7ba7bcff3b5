#include "workbook/pipeline.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "model/style_registry.hpp"
#include "parts/legacy_worksheet.hpp"
#include "parts/package_parts.hpp"
#include "parts/shared_strings.hpp"
#include "parts/worksheet.hpp"
#include "workbook/prepass_styles.hpp"
#include "workbook/profiler.hpp"
#include "workbook/sheet_parts.hpp"
#include "workbook/thread_pools.hpp"
#include "workbook/validate.hpp"
#include "zip/zip.hpp"

namespace vemra {
namespace {

// What the prepasses give the worksheets: for Arrow sheets the style maps and the shared strings.
struct Prepass {
  StyleRegistry registry;
  MiVector<SheetStyleMaps> styles;  // one per sheet; empty for dict-based requests
  SharedStrings strings;
  // Dict-based workbooks use the default style table unless a sheet has time values.
  bool uses_registry = false;
  bool shared() const { return !strings.table.empty(); }
};

// The default style table plus the time cell format the dict-based worksheets refer to.
Result<void> register_dict_time_format(StyleRegistry& registry) {
  CellStyle time_style;
  time_style.number_format = parse_number_format("time");
  auto id = registry.register_style(time_style);
  if (!id) return std::move(id).error();
  if (*id != LEGACY_TIME_CELL_FORMAT_ID || registry.cell_formats()[*id].num_fmt_id != LEGACY_TIME_NUM_FMT_ID) {
    return WriterError::validation("internal: the time cell format did not get its expected id");
  }
  return {};
}

MiVector<std::string_view> column_names(const arrow::BatchList& batches) {
  MiVector<std::string_view> names;
  for (const auto& field : batches.front().schema().fields) names.push_back(field.name);
  return names;
}

// The header texts of a sheet, in column order.
MiVector<std::string_view> column_names(const SheetRequest& sheet) {
  if (const auto* rows = std::get_if<ArrowRows>(&sheet.rows)) {
    return rows->batches.empty() ? MiVector<std::string_view>{} : column_names(rows->batches);
  }
  MiVector<std::string_view> names;
  for (const LegacyColumn& column : std::get<DictRows>(sheet.rows).sheet.columns) names.push_back(column.name);
  return names;
}

Result<void> run_prepasses(const WorkbookRequest& request, Prepass& prepass, StageProfiler& profiler) {
  MiVector<const arrow::BatchList*> batches;
  for (const SheetRequest& sheet : request.sheets) {
    if (const auto* rows = std::get_if<ArrowRows>(&sheet.rows)) batches.push_back(&rows->batches);
  }
  if (batches.empty()) {
    for (const SheetRequest& sheet : request.sheets) {
      const auto* dict = std::get_if<DictRows>(&sheet.rows);
      if (dict == nullptr || !dict->sheet.has_time()) continue;
      prepass.uses_registry = true;
      return register_dict_time_format(prepass.registry);
    }
    return {};
  }
  prepass.uses_registry = true;
  prepass.styles.reserve(batches.size());
  for (size_t i = 0; i < batches.size(); ++i) {
    auto maps = prepass_styles(prepass.registry, request.sheets[i].options, column_names(*batches[i]));
    if (!maps) return std::move(maps).error();
    prepass.styles.push_back(std::move(*maps));
  }
  if (auto counted = check_cell_format_count(prepass.registry); !counted) return std::move(counted).error();
  profiler.checkpoint("prepass_styles");
  prepass.strings = build_shared_string_table(batches);
  profiler.checkpoint("prepass_sst");
  return {};
}

const arrow::BatchList& batches_of(const SheetRequest& sheet) {
  static const arrow::BatchList none;
  const auto* rows = std::get_if<ArrowRows>(&sheet.rows);
  return rows != nullptr ? rows->batches : none;
}

// A member of the archive: one of the parts, or the worksheet of the sheet at this position.
struct WorksheetPlace {
  size_t sheet;
};
using Member = std::variant<zip::ZipEntry, WorksheetPlace>;

void add_entries(MiVector<Member>& members, zip::ZipArchiveWriter&& parts) {
  for (zip::ZipEntry& e : parts.take()) members.emplace_back(std::move(e));
}

void add_parts_in_order(MiVector<Member>& members, MemberOrder order, size_t sheets, MiVector<SheetParts>& parts) {
  auto add = [&](auto&&... groups) {
    zip::ZipArchiveWriter w;
    (add_parts(w, groups), ...);
    add_entries(members, std::move(w));
  };
  switch (order) {
    case MemberOrder::EachSheetWithItsParts:
      for (size_t i = 0; i < sheets; ++i) {
        members.emplace_back(WorksheetPlace{i});
        zip::ZipArchiveWriter w;
        add_sheet_parts(w, parts[i]);
        add_entries(members, std::move(w));
      }
      break;
    case MemberOrder::WorksheetsFirst:
      for (size_t i = 0; i < sheets; ++i) members.emplace_back(WorksheetPlace{i});
      for (size_t i = 0; i < sheets; ++i) {
        zip::ZipArchiveWriter w;
        add_sheet_parts(w, parts[i]);
        add_entries(members, std::move(w));
      }
      break;
    case MemberOrder::RelationshipsLast:
      for (size_t i = 0; i < sheets; ++i) {
        members.emplace_back(WorksheetPlace{i});
        SheetParts& p = parts[i];
        add(p.drawing, p.drawing_rels, p.charts, p.tables, p.media, p.rels);
      }
      break;
  }
}

// A worksheet to write: rendered in chunks (Arrow sheets) or whole (dict-based sheets).
struct WorksheetJob {
  std::optional<WorksheetRenderer> renderer;
  size_t slot = 0;
  CellNotes cell_notes;
  // Compressed chunk by chunk (see stream_worksheets); set when its streaming starts.
  bool by_chunk = false;
};

// A chunk of a worksheet on its way through render, cut, compress and write.
struct Chunk {
  WorksheetJob* job = nullptr;
  size_t index = 0;
  bool last = false;
  std::shared_ptr<ByteBuffer> text;
  CellNotes cell_notes;
  std::optional<WriterError> error;
  MiVector<zip::PieceJob> jobs;
  MiVector<zip::PackedPiece> packed;
};
using ChunkPtr = std::shared_ptr<Chunk>;

// Compresses a chunk's pieces, those of a large chunk side by side; stops at the first failure.
void compress_pieces(Chunk& c, const std::atomic<bool>& stop) {
  const size_t n = c.jobs.size();
  MiVector<std::optional<Result<zip::PackedPiece>>> packed(n);
  auto one = [&](size_t k) {
    if (!stop.load(std::memory_order_relaxed)) packed[k] = zip::compress_piece(c.jobs[k]);
    c.jobs[k].spans.clear();
  };
  if (n > 1) {
    tbb::parallel_for(size_t{0}, n, one, tbb::simple_partitioner());
  } else if (n == 1) {
    one(0);
  }
  c.jobs.clear();
  for (auto& p : packed) {
    if (!p) break;
    if (!*p) {
      c.error = std::move(*p).error();
      break;
    }
    c.packed.push_back(std::move(**p));
  }
}

// Tokens in flight per worker: enough that a worker always has a chunk of its own to render while
// the ordered stages wait for an earlier one; few enough that only some tens of megabytes of text
// exist at a time.
constexpr size_t TOKENS_PER_WORKER = 8;

// Renders the worksheets' chunks on the workers, compresses their text on the workers and gives the
// pieces to the archive in order: one stream of chunks for all the worksheets, in sheet order, so
// that the workers go on to the next worksheet while the last chunks of one are compressed and
// written. A part estimated at two pieces or more is compressed chunk by chunk, each chunk's pieces
// by the worker that rendered it while its text is still in the cache; a shorter one is cut into
// pieces in order, and compressed whole if it stays short. The text of a chunk is freed as soon as
// its pieces are compressed: a large part never exists whole. Stops at the first failure, in sheet
// order.
Result<void> stream_worksheets(std::span<WorksheetJob* const> sheets, zip::ArchiveStream& archive,
                               const Cancellation* cancel) {
  if (sheets.empty()) return {};
  const auto workers = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  zip::PieceCutter cutter;
  size_t sheet = 0;
  size_t next = 0;
  std::optional<WriterError> error;
  std::atomic<bool> stop{false};
  auto fail = [&](WriterError e) {
    if (!error) error = std::move(e);
    stop.store(true, std::memory_order_relaxed);
  };

  tbb::parallel_pipeline(
      workers * TOKENS_PER_WORKER,
      tbb::make_filter<void, ChunkPtr>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> ChunkPtr {
        if (sheet == sheets.size() || stop.load(std::memory_order_relaxed) || stop_requested(cancel) ||
            archive.failed()) {
          fc.stop();
          return {};
        }
        WorksheetJob& job = *sheets[sheet];
        const size_t chunks = job.renderer->chunks();
        if (next == 0) job.by_chunk = job.renderer->size_estimate() >= 2 * zip::PARALLEL_PIECE;
        auto c = std::allocate_shared<Chunk>(mi_stl_allocator<Chunk>());
        c->job = &job;
        c->index = next++;
        c->last = next == chunks;
        if (c->last) {
          ++sheet;
          next = 0;
        }
        return c;
      }) & tbb::make_filter<ChunkPtr, ChunkPtr>(tbb::filter_mode::parallel, [&](ChunkPtr c) {
        if (stop.load(std::memory_order_relaxed)) return c;
        const WorksheetRenderer& renderer = *c->job->renderer;
        c->text = std::allocate_shared<ByteBuffer>(mi_stl_allocator<ByteBuffer>(), renderer.chunk_reserve(c->index));
        auto ok = renderer.render(c->index, *c->text, c->cell_notes);
        if (!ok) {
          c->error = std::move(ok).error();
        } else if (c->job->by_chunk) {
          c->jobs = zip::cut_block(std::move(c->text), c->last);
          compress_pieces(*c, stop);
        }
        return c;
      }) & tbb::make_filter<ChunkPtr, ChunkPtr>(tbb::filter_mode::serial_in_order, [&](ChunkPtr c) {
        if (c->error) fail(std::move(*c->error));
        if (stop.load(std::memory_order_relaxed)) return c;
        c->job->cell_notes.add(c->cell_notes);
        if (c->job->by_chunk) return c;
        if (c->index == 0) cutter = zip::PieceCutter();
        cutter.feed(std::move(c->text), c->jobs);
        if (c->last) cutter.finish(c->jobs);
        return c;
      }) & tbb::make_filter<ChunkPtr, ChunkPtr>(tbb::filter_mode::parallel, [&](ChunkPtr c) {
        compress_pieces(*c, stop);
        return c;
      }) & tbb::make_filter<ChunkPtr, void>(tbb::filter_mode::serial_in_order, [&](ChunkPtr c) {
        if (c->error) fail(std::move(*c->error));
        if (stop.load(std::memory_order_relaxed)) return;
        const size_t slot = c->job->slot;
        for (zip::PackedPiece& p : c->packed) {
          if (p.whole) {
            archive.put(slot, zip::CompressedMember{{}, std::move(p.data), p.crc32, p.size, p.method});
            return;
          }
          archive.put_piece(slot, std::move(p));
        }
        if (c->last) archive.end_pieces(slot);
      }));
  if (stop_requested(cancel)) return WriterError::interrupted();
  if (error) return std::move(*error);
  return {};
}

// A dict-based worksheet, rendered whole.
void write_legacy_member(const SheetRequest& sheet, WorksheetJob& job, zip::ArchiveStream& archive) {
  const auto& dict = std::get<DictRows>(sheet.rows);
  LegacyWorksheetText text = write_legacy_worksheet(dict.sheet, sheet.options.charts.size());
  job.cell_notes = text.cell_notes;
  archive.put(job.slot, zip::compress_member({}, std::move(text.xml), 1));
}

// Dict-based worksheets side by side on a cached pool of num_threads workers when there is one,
// one after another otherwise; then the Arrow worksheets in one stream of chunks on every worker of
// the pool (or of the process).
Result<void> write_worksheets(const WorkbookRequest& request, MiVector<WorksheetJob>& jobs, zip::ArchiveStream& archive,
                              tbb::task_arena* pool) {
  MiVector<size_t> legacy;
  MiVector<WorksheetJob*> streamed;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].renderer) {
      streamed.push_back(&jobs[i]);
    } else {
      legacy.push_back(i);
    }
  }
  auto one = [&](size_t k) {
    if (!stop_requested(request.cancel)) write_legacy_member(request.sheets[legacy[k]], jobs[legacy[k]], archive);
  };
  if (pool != nullptr && legacy.size() > 1) {
    tbb::parallel_for(size_t{0}, legacy.size(), one, tbb::simple_partitioner());
  } else {
    for (size_t k = 0; k < legacy.size(); ++k) one(k);
  }
  if (stop_requested(request.cancel)) return WriterError::interrupted();
  return stream_worksheets(streamed, archive, request.cancel);
}

// Compresses the parts other than worksheets on the workers and gives them to the archive.
void write_parts(MiVector<Member>& members, const MiVector<size_t>& slots, zip::ArchiveStream& archive) {
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, members.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          auto* entry = std::get_if<zip::ZipEntry>(&members[i]);
          if (entry == nullptr) continue;
          if (auto* raw = std::get_if<zip::RawMember>(entry)) {
            archive.put(slots[i], zip::compress_member({}, std::move(raw->data), raw->level));
          } else {
            archive.put(slots[i], std::move(std::get<zip::CompressedMember>(*entry)));
          }
        }
      },
      tbb::simple_partitioner());
}

}  // namespace

Result<WriteNotes> build_workbook(const WorkbookRequest& request, zip::ArchiveOutput& output) {
  if (auto ok = validate_request(request); !ok) return std::move(ok).error();

  StageProfiler profiler(request.profile);
  Prepass prepass;
  if (auto ok = run_prepasses(request, prepass, profiler); !ok) return std::move(ok).error();
  if (stop_requested(request.cancel)) return WriterError::interrupted();

  // Everything that can fail on the data is found before the first byte is written.
  const size_t count = request.sheets.size();
  MiVector<WorksheetJob> jobs(count);
  for (size_t i = 0; i < count; ++i) {
    const SheetRequest& sheet = request.sheets[i];
    const auto* rows = std::get_if<ArrowRows>(&sheet.rows);
    if (rows == nullptr) continue;
    auto renderer = WorksheetRenderer::make(WorksheetInput{
        rows->batches, sheet.options, prepass.styles[i], prepass.shared() ? &prepass.strings.table : nullptr,
        prepass.strings.sheets[i].shared_columns, prepass.strings.sheets[i].cell_indices, request.cancel});
    if (!renderer) return std::move(renderer).error();
    jobs[i].renderer.emplace(std::move(*renderer));
  }

  MiVector<WorkbookSheetInfo> info;
  MiVector<SheetParts> parts;
  SheetPartNumbers numbers;
  for (size_t i = 0; i < count; ++i) {
    const SheetRequest& sheet = request.sheets[i];
    info.push_back(sheet_info(sheet.name, sheet.options));
    parts.push_back(
        build_sheet_parts(batches_of(sheet), column_names(sheet), sheet.options, sheet.name, i + 1, numbers));
    advance_part_numbers(numbers, sheet.options);
  }
  MiVector<Member> members;
  {
    zip::ZipArchiveWriter head;
    write_package_parts(head, info, prepass.uses_registry ? &prepass.registry : nullptr, prepass.shared());
    if (prepass.shared()) {
      head.add(to_mi_string("xl/sharedStrings.xml"), write_shared_strings_part(prepass.strings.table));
    }
    add_entries(members, std::move(head));
  }
  add_parts_in_order(members, request.order, count, parts);

  zip::ArchiveStream archive(output);
  MiVector<size_t> slots(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (auto* place = std::get_if<WorksheetPlace>(&members[i])) {
      WorksheetJob& job = jobs[place->sheet];
      const bool large = job.renderer && job.renderer->size_estimate() >= (uint64_t{1} << 32);
      job.slot = slots[i] = archive.reserve(numbered_part_name("xl/worksheets/sheet", place->sheet + 1, ".xml"), large);
    } else {
      slots[i] = archive.reserve(std::visit([](const auto& m) { return m.name; }, std::get<zip::ZipEntry>(members[i])));
    }
  }

  ThreadPool pool;
  if (request.num_threads >= 2 && count >= 2) {
    auto got = get_thread_pool(request.num_threads);
    if (!got) return std::move(got).error();
    pool = std::move(*got);
  }
  Result<void> written;
  auto work = [&] {
    tbb::parallel_invoke([&] { write_parts(members, slots, archive); },
                         [&] { written = write_worksheets(request, jobs, archive, pool.get()); });
  };
  if (pool) {
    pool->execute(work);
  } else {
    work();
  }
  if (stop_requested(request.cancel)) return WriterError::interrupted();
  if (!written) return std::move(written).error();
  profiler.checkpoint("gen_compress_ws");

  if (auto ok = archive.finish(); !ok) return std::move(ok).error();
  profiler.checkpoint("zip_metadata");
  WriteNotes notes;
  for (size_t i = 0; i < count; ++i) notes.add(request.sheets[i].name, jobs[i].cell_notes);
  profiler.checkpoint("assemble");
  if (profiler.enabled()) {
    std::string report = profiler.report(request.num_threads);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
  return notes;
}

}  // namespace vemra
