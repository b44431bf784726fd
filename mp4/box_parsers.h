#pragma once

#include <cstdint>

#include "mp4/box_header.h"

// The parsers of the box tree below the movie box and of the movie fragments. Each one
// handles the child types it knows; for_each_child passes over the rest.
namespace lib4qv {

class mp4file;
class mp4track;

class parser_moov : public parser {
public:
  explicit parser_moov(mp4file& file) : file_(file) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  mp4file& file_;
};

class parser_trak : public parser {
public:
  parser_trak(mp4file& file, mp4track& track) : file_(file), track_(track) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  mp4file& file_;
  mp4track& track_;
};

class parser_mdia : public parser {
public:
  parser_mdia(mp4file& file, mp4track& track) : file_(file), track_(track) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  mp4file& file_;
  mp4track& track_;
};

class parser_minf : public parser {
public:
  parser_minf(mp4file& file, mp4track& track) : file_(file), track_(track) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  mp4file& file_;
  mp4track& track_;
};

class parser_stbl : public parser {
public:
  parser_stbl(mp4file& file, mp4track& track) : file_(file), track_(track) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  bool wanted() const;
  mp4file& file_;
  mp4track& track_;
};

class parser_udta : public parser {
public:
  explicit parser_udta(mp4file& file) : file_(file) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

  // Set while the chapters are read: their errors are the file's, not the tags'.
  bool reading_chapters = false;

private:
  mp4file& file_;
};

class parser_mvex : public parser {
public:
  explicit parser_mvex(mp4file& file) : file_(file) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  mp4file& file_;
};

// Bounds of the fragment samples of one file: every sample of a run without per-sample
// fields takes its default size in the file, so their number cannot pass the file's size.
struct fragment_budget {
  uint64_t samples_left = 0;
};

class parser_moof : public parser {
public:
  parser_moof(uint64_t box_offset, mp4file& file, fragment_budget& budget)
      : box_offset_(box_offset), file_(file), budget_(budget) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  uint64_t box_offset_;
  mp4file& file_;
  fragment_budget& budget_;
};

// The state of one track fragment.
struct fragment_state {
  uint64_t box_offset = 0;
  uint32_t track_id = 0;
  uint64_t base_data_offset = 0;
  uint32_t description_index = 0;
  uint32_t default_duration = 0;
  uint32_t default_size = 0;
  uint32_t default_flags = 0;
};

class parser_traf : public parser {
public:
  parser_traf(fragment_state& state, mp4file& file, fragment_budget& budget)
      : state_(state), file_(file), budget_(budget) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override;

private:
  void read_tfhd(stream_reader& in);
  void read_trun(stream_reader& in, uint64_t payload_size);
  fragment_state& state_;
  mp4file& file_;
  fragment_budget& budget_;
  bool header_seen_ = false;
};

}  // namespace lib4qv
