// Readers and writers over the caller's sources and sinks, and over blocks
// of memory through the same streams.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/guard.h"
#include "api/handle.h"
#include "api/index_api.h"
#include "api/item_binding.h"
#include "api/opening.h"
#include "stream/bytestream_in_source.h"
#include "stream/bytestream_out_sink.h"
#include "stream/memory_sink.h"
#include "stream/memory_source.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kIdleOnly;
using morlix::api::StateRule;
using morlix::api::Succeed;

namespace {

// Both reader calls share this rule, so a handle that is already in use refuses either of them
// with the same words.
const StateRule kOpenReaderRule{"reader is already open", "writer is already open", true};

// Copies the callbacks and the user value field by field, so what is passed on no longer refers to
// the caller's struct.
morlix::ByteSource SourceOf(const morlix_source_struct& source) {
  return morlix::ByteSource{source.read, source.size, source.user};
}

// Only the write function has been checked by morlix_open_writer_sink, so seek and discard are
// passed on as they come and may be null.
morlix::ByteSink SinkOf(const morlix_sink_struct& sink) {
  return morlix::ByteSink{sink.write, sink.seek, sink.discard, sink.user};
}

// A failure the source caused says so after the reader's own message.
morlix_I32 FailWithSourceReason(morlix_dll* dll) {
  // The stream can be absent here. Without a stream, or without a reason from it, the message
  // already in the handle stands and only the error code is returned.
  const char* reason = dll->input_stream ? dll->input_stream->failure() : nullptr;
  if (reason == nullptr) return 1;
  // Copied first because Fail writes a new message for the same handle and must not read the text
  // it is replacing. The result has the form "message (reason)".
  const std::string message = dll->error;
  return Fail(dll, "%s (%s)", message.c_str(), reason);
}

// Common end of both reader calls, run after their argument checks. A null index_source means the
// caller gave no index. Returns 0 on success and 1 with a message in the handle otherwise.
morlix_I32 OpenReaderOn(morlix_dll* dll, const morlix::ByteSource& source, const morlix::ByteSource* index_source,
                        morlix_BOOL* is_compressed) {
  // The handle takes ownership at once, so every early return below leaves the stream with the
  // handle. The raw pointer only serves the two tests that follow.
  auto* stream = new (std::nothrow) morlix::ByteStreamInSourceLE(source);
  dll->input_stream.reset(stream);
  if (!stream) return Fail(dll, "could not alloc ByteStreamInSource");
  // A negative size is how the stream reports that the size callback failed. Testing it here stops
  // the opening before FinishOpeningReader relies on the stream.
  if (stream->size() < 0) return Fail(dll, "cannot open the source: it cannot tell its size");
  if (morlix::api::FinishOpeningReader(dll, is_compressed)) return FailWithSourceReason(dll);
  // The index is read only when the caller asked to exploit one and supplied a source for it. Its
  // stream is a local that ends with this block, so everything needed has to be loaded within the
  // call. No result is tested, so opening goes on to succeed.
  if (dll->exploit_index && index_source) {
    morlix::ByteStreamInSourceLE index_stream(*index_source);
    morlix::api::LoadIndexFromStream(dll, index_stream, "the spatial index of the index source");
  }
  return Succeed(dll);
}

// Common end of both writer calls. A null index_sink means the index has nowhere to go, as is the
// case for writing into memory.
morlix_I32 OpenWriterOn(morlix_dll* dll, const morlix::ByteSink& sink, const morlix::ByteSink* index_sink,
                        bool compress) {
  dll->output_stream.reset(new (std::nothrow) morlix::ByteStreamOutSinkLE(sink));
  if (!dll->output_stream) return Fail(dll, "could not alloc ByteStreamOutSink");
  // Both sinks are stored in the handle before StartWriting runs, because the caller's structs and
  // the locals of the calling lambda do not last as long as the writer.
  dll->output_sink = sink;
  // Assigned even when there is no index sink, so that one left from an earlier use of the handle
  // cannot receive this file's index.
  dll->index_sink = index_sink ? *index_sink : morlix::ByteSink();
  if (morlix::api::StartWriting(dll, compress, true)) return 1;
  // An empty ByteSink has no write function, which is what this test relies on. Asking for an
  // index without a sink for it therefore writes the file without building one.
  if (dll->create_index && dll->index_sink.write) morlix::api::BeginIndexBuild(dll, nullptr);
  return Succeed(dll);
}

}  // namespace

MORLIX_API morlix_I32 morlix_open_reader_source(morlix_POINTER pointer, const morlix_source_struct* source,
                                                const morlix_source_struct* index_source,
                                                morlix_BOOL* is_compressed) {
  return Guarded(pointer, "morlix_open_reader_source",
                 {{source, "morlix_source_struct pointer 'source' is zero"},
                  {is_compressed, "morlix_BOOL pointer 'is_compressed' is zero"}},
                 kOpenReaderRule, [&](morlix_dll* dll) {
                   // All callback checks come before ReleaseLeftoverIo, so a call refused for a
                   // missing function leaves the handle's earlier streams as they were.
                   if (!source->read || !source->size) return Fail(dll, "the source lacks its read or size function");
                   if (index_source && (!index_source->read || !index_source->size)) {
                     return Fail(dll, "the index source lacks its read or size function");
                   }
                   morlix::api::ReleaseLeftoverIo(dll);
                   // This local only has to last through OpenReaderOn, which reads the index
                   // before it returns.
                   const morlix::ByteSource index = index_source ? SourceOf(*index_source) : morlix::ByteSource();
                   return OpenReaderOn(dll, SourceOf(*source), index_source ? &index : nullptr, is_compressed);
                 });
}

MORLIX_API morlix_I32 morlix_open_reader_memory(morlix_POINTER pointer, const morlix_U8* data, morlix_I64 size,
                                                const morlix_U8* index_data, morlix_I64 index_size,
                                                morlix_BOOL* is_compressed) {
  return Guarded(pointer, "morlix_open_reader_memory",
                 {{data, "morlix_U8 pointer 'data' is zero"},
                  {is_compressed, "morlix_BOOL pointer 'is_compressed' is zero"}},
                 kOpenReaderRule, [&](morlix_dll* dll) {
                   // The index size counts only when an index block is given; with a null
                   // index_data it is ignored. A size of -1 is refused here, before the cast to
                   // unsigned could turn it into a huge length. Zero passes this test.
                   if (size < 0 || (index_data && index_size < 0)) {
                     return Fail(dll, "a block of memory cannot hold %lld bytes",
                                 static_cast<long long>(size < 0 ? size : index_size));
                   }
                   morlix::api::ReleaseLeftoverIo(dll);
                   // The handle owns the memory source because the reader goes on calling it after
                   // this function has returned.
                   dll->memory_source.reset(new morlix::MemorySource(data, static_cast<morlix_U64>(size)));
                   morlix::ByteSource index;
                   if (index_data) {
                     dll->memory_index_source.reset(
                         new morlix::MemorySource(index_data, static_cast<morlix_U64>(index_size)));
                     index = dll->memory_index_source->source();
                   }
                   return OpenReaderOn(dll, dll->memory_source->source(), index_data ? &index : nullptr,
                                       is_compressed);
                 });
}

MORLIX_API morlix_I32 morlix_open_writer_sink(morlix_POINTER pointer, const morlix_sink_struct* sink,
                                              const morlix_sink_struct* index_sink, morlix_BOOL compress) {
  return Guarded(pointer, "morlix_open_writer_sink", {{sink, "morlix_sink_struct pointer 'sink' is zero"}},
                 kIdleOnly, [&](morlix_dll* dll) {
                   // Write is the one function a sink must have; the others are not required here.
                   if (!sink->write) return Fail(dll, "the sink lacks its write function");
                   if (index_sink && !index_sink->write) return Fail(dll, "the index sink lacks its write function");
                   morlix::api::ReleaseLeftoverIo(dll);
                   const morlix::ByteSink index = index_sink ? SinkOf(*index_sink) : morlix::ByteSink();
                   return OpenWriterOn(dll, SinkOf(*sink), index_sink ? &index : nullptr, compress != 0);
                 });
}

MORLIX_API morlix_I32 morlix_open_writer_memory(morlix_POINTER pointer, morlix_BOOL compress) {
  return Guarded(pointer, "morlix_open_writer_memory", {}, kIdleOnly, [&](morlix_dll* dll) {
    morlix::api::ReleaseLeftoverIo(dll);
    // Owned by the handle rather than by the writer, so that the bytes are still there for
    // morlix_take_memory once writing has ended.
    dll->memory_sink.reset(new morlix::MemorySink());
    return OpenWriterOn(dll, dll->memory_sink->sink(), nullptr, compress != 0);
  });
}

// Hands the finished block to the caller, who releases it with morlix_free_memory. The size is
// read before take gives the block away. On failure neither output is written.
MORLIX_API morlix_I32 morlix_take_memory(morlix_POINTER pointer, morlix_U8** data, morlix_I64* size) {
  return Guarded(pointer, "morlix_take_memory",
                 {{data, "morlix_U8 pointer pointer 'data' is zero"}, {size, "morlix_I64 pointer 'size' is zero"}},
                 kIdleOnly, [&](morlix_dll* dll) {
                   // Covers both a handle that never wrote into memory and a sink that holds no
                   // block.
                   if (!dll->memory_sink || dll->memory_sink->data() == nullptr) {
                     return Fail(dll, "no file written into memory is waiting to be taken");
                   }
                   *size = static_cast<morlix_I64>(dll->memory_sink->size());
                   *data = dll->memory_sink->take();
                   return Succeed(dll);
                 });
}

// Needs no handle, so a block can be released after its handle is gone. Null is harmless, as free
// ignores it.
MORLIX_API morlix_I32 morlix_free_memory(morlix_U8* data) {
  free(data);
  return 0;
}
