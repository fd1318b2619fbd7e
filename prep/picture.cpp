#include "prep/picture.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <new>

namespace reelfix::prep {
namespace {

struct InOutFreer {
  void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutFreer>;

InOutPtr make_inout(const char* name, AVFilterContext* context) {
  InOutPtr list(avfilter_inout_alloc());
  if (!list) throw std::bad_alloc();
  list->name = av_strdup(name);
  if (list->name == nullptr) throw std::bad_alloc();
  list->filter_ctx = context;
  list->pad_idx = 0;
  list->next = nullptr;
  return list;
}

bool interlaced(const AVFrame& first, const AVStream& stream) {
  const AVFieldOrder order = stream.codecpar->field_order;
  return first.interlaced_frame != 0 ||
         (order != AV_FIELD_UNKNOWN && order != AV_FIELD_PROGRESSIVE);
}

// A frame's colour tag, else the stream's when the frame's says nothing.
template <typename Tag>
Tag tag_of(Tag frame, Tag stream, Tag unspecified) {
  return frame != unspecified ? frame : stream;
}

// Side data of the first frame, else of the stream (where a container such as Matroska or MP4
// keeps the light levels), at least `size` bytes.
const std::uint8_t* light_data(const AVFrame& first, AVFrameSideDataType frame_type,
                               const AVStream& stream, AVPacketSideDataType stream_type,
                               std::size_t size) {
  const AVFrameSideData* side = av_frame_get_side_data(&first, frame_type);
  if (side != nullptr && side->size >= size) return side->data;
  std::size_t stream_size = 0;
  const std::uint8_t* data = av_stream_get_side_data(&stream, stream_type, &stream_size);
  return data != nullptr && stream_size >= size ? data : nullptr;
}

// What the first frame says of its colours, else the stream. A decoder tags its frames from
// the bitstream; where the bitstream is silent, the container may still say.
ColourTags colour_tags(const AVFrame& first, const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  ColourTags tags;
  tags.transfer = tag_of(first.color_trc, codec.color_trc, AVCOL_TRC_UNSPECIFIED);
  tags.primaries = tag_of(first.color_primaries, codec.color_primaries, AVCOL_PRI_UNSPECIFIED);
  tags.matrix = tag_of(first.colorspace, codec.color_space, AVCOL_SPC_UNSPECIFIED);
  tags.range = tag_of(first.color_range, codec.color_range, AVCOL_RANGE_UNSPECIFIED);
  tags.height = first.height;
  if (const std::uint8_t* data =
          light_data(first, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, stream,
                     AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata))) {
    tags.max_content_light = reinterpret_cast<const AVContentLightMetadata*>(data)->MaxCLL;
  }
  if (const std::uint8_t* data =
          light_data(first, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, stream,
                     AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata))) {
    const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data);
    if (mastering->has_luminance) tags.mastering_peak = av_q2d(mastering->max_luminance);
  }
  return tags;
}

}  // namespace

const std::int32_t* display_matrix(const AVFrame& frame, const AVStream& stream) {
  const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
  if (side != nullptr && side->size >= 9 * sizeof(std::int32_t)) {
    return reinterpret_cast<const std::int32_t*>(side->data);
  }
  std::size_t size = 0;
  const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data != nullptr && size >= 9 * sizeof(std::int32_t)) {
    return reinterpret_cast<const std::int32_t*>(data);
  }
  return nullptr;
}

PicturePlan plan_picture(const AVFrame& first, const AVStream& stream, AVRational aspect,
                         FitMode mode, const std::optional<Crop>& crop) {
  PicturePlan plan;
  plan.width = first.width;
  plan.height = first.height;
  plan.format = first.format;
  plan.time_base = stream.time_base;
  plan.aspect = aspect.num <= 0 || aspect.den <= 0 ? AVRational{1, 1} : aspect;
  PictureChain& picture = plan.chain;
  picture.mode = mode;
  picture.orientation = orientation_of(display_matrix(first, stream));
  picture.deinterlace = interlaced(first, stream);
  picture.colours = colour_conversion(colour_tags(first, stream));
  // A crop that does not lie within the picture is none.
  if (crop && crop->x >= 0 && crop->y >= 0 && crop->width > 0 && crop->height > 0 &&
      crop->x + crop->width <= first.width && crop->y + crop->height <= first.height) {
    picture.crop = crop;
  }
  const int width = picture.crop ? picture.crop->width : first.width;
  const int height = picture.crop ? picture.crop->height : first.height;
  // The placement of the picture as shown: turned a quarter, its sides and its pixels' shape swap.
  if (picture.orientation.swaps_sides) {
    picture.placement = fit_picture(height, width, plan.aspect.den, plan.aspect.num, mode);
  } else {
    picture.placement = fit_picture(width, height, plan.aspect.num, plan.aspect.den, mode);
  }
  const double shown_width = picture.orientation.swaps_sides ? height : width;
  const double shown_height = picture.orientation.swaps_sides ? width : height;
  plan.shrink =
      std::min(shown_width / picture.placement.width, shown_height / picture.placement.height);
  return plan;
}

PictureFilter make_picture_filter(const PicturePlan& plan, const std::string& input_name) {
  PictureFilter filter;
  filter.input_name = input_name;
  filter.graph.reset(avfilter_graph_alloc());
  if (!filter.graph) throw std::bad_alloc();
  // The filters run on the filtering side's thread alone: slice threads of their own would only
  // take turns on the processor with the decoder's threads and the encoding side's.
  filter.graph->nb_threads = 1;

  const char* doing = "setting up the picture filter for";
  const FailureKind status = FailureKind::kRefused;
  const std::string source_arguments =
      "video_size=" + std::to_string(plan.width) + "x" + std::to_string(plan.height) +
      ":pix_fmt=" + std::to_string(plan.format) +
      ":time_base=" + std::to_string(plan.time_base.num) + "/" +
      std::to_string(plan.time_base.den) + ":pixel_aspect=" + std::to_string(plan.aspect.num) +
      "/" + std::to_string(plan.aspect.den);
  check(avfilter_graph_create_filter(&filter.source, avfilter_get_by_name("buffer"), "in",
                                     source_arguments.c_str(), nullptr, filter.graph.get()),
        status, doing, input_name);
  check(avfilter_graph_create_filter(&filter.sink, avfilter_get_by_name("buffersink"), "out",
                                     nullptr, nullptr, filter.graph.get()),
        status, doing, input_name);

  const std::string chain = picture_filter_description(plan.chain);
  // The chain's open input is fed by "in", its open output feeds "out".
  InOutPtr outputs = make_inout("in", filter.source);
  InOutPtr inputs = make_inout("out", filter.sink);
  AVFilterInOut* open_inputs = inputs.release();
  AVFilterInOut* open_outputs = outputs.release();
  const int parsed = avfilter_graph_parse_ptr(filter.graph.get(), chain.c_str(), &open_inputs,
                                              &open_outputs, nullptr);
  avfilter_inout_free(&open_inputs);
  avfilter_inout_free(&open_outputs);
  check(parsed, status, doing, input_name);
  check(avfilter_graph_config(filter.graph.get(), nullptr), status, doing, input_name);
  return filter;
}

void push_picture(PictureFilter& filter, AVFrame& frame) {
  if (frame.colorspace == AVCOL_SPC_UNSPECIFIED) {
    frame.colorspace = frame.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
  // The source takes over the frame's references and leaves it empty.
  check(av_buffersrc_add_frame_flags(filter.source, &frame, 0), FailureKind::kRefused,
        "filtering the picture of", filter.input_name);
}

void end_pictures(PictureFilter& filter, std::int64_t end_pts) {
  check(av_buffersrc_close(filter.source, end_pts, 0), FailureKind::kRefused,
        "filtering the picture of", filter.input_name);
}

bool pull_picture(PictureFilter& filter, AVFrame& frame) {
  const int result = av_buffersink_get_frame(filter.sink, &frame);
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
  check(result, FailureKind::kRefused, "filtering the picture of", filter.input_name);
  return true;
}

}  // namespace reelfix::prep
