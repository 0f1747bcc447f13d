#pragma once

// The small JSON envelopes that only the VM operations and their event stream exchange.
// They share the records' field lists, so decoding is as strict as for any record: a
// key of the wrong type fails the whole decode.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk::envelopes {

// The answer to a VM creation.
struct CreateResponse {
  std::string Url;
  std::string JobPublicId;
  std::string JobGroupId;
  std::string Status;
  std::string CorrelationId;
};

template <typename V, RecordOf<CreateResponse> R>
void VisitFields(V& v, R& r) {
  v("url", r.Url, kAlways);
  v("job_public_id", r.JobPublicId, kAlways);
  v("job_group_id", r.JobGroupId, kAlways);
  v("status", r.Status, kAlways);
  v("correlation_id", r.CorrelationId, kAlways);
}

// Why a VM creation was refused.
struct CreateErrorBody {
  std::string Error;
  std::string Message;
  std::string Detail;
};

template <typename V, RecordOf<CreateErrorBody> R>
void VisitFields(V& v, R& r) {
  v("error", r.Error, kAlways);
  v("message", r.Message, kAlways);
  v("detail", r.Detail, kAlways);
}

struct SetupResponse {
  std::string CorrelationId;
};

template <typename V, RecordOf<SetupResponse> R>
void VisitFields(V& v, R& r) {
  v("correlation_id", r.CorrelationId, kAlways);
}

// One validation complaint: `Loc` is the path of the offending field.
struct ValidationDetail {
  std::string Msg;
  std::vector<AnyValue> Loc;
};

template <typename V, RecordOf<ValidationDetail> R>
void VisitFields(V& v, R& r) {
  v("msg", r.Msg, kAlways);
  v("loc", r.Loc, kAlways);
}

// Why a VM setup was refused.
struct SetupErrorBody {
  std::string Error;
  std::string Message;
  std::vector<ValidationDetail> Detail;
};

template <typename V, RecordOf<SetupErrorBody> R>
void VisitFields(V& v, R& r) {
  v("error", r.Error, kAlways);
  v("message", r.Message, kAlways);
  v("detail", r.Detail, kAlways);
}

// One event of an operation's stream.
struct OperationEvent {
  std::string Type;
  bool Success = false;
  std::string Error;
  std::string Message;
};

template <typename V, RecordOf<OperationEvent> R>
void VisitFields(V& v, R& r) {
  v("type", r.Type, kAlways);
  v("success", r.Success, kAlways);
  v("error", r.Error, kAlways);
  v("message", r.Message, kAlways);
}

template <typename T>
base::Result<T> Decode(std::string_view text, JsonInput input) {
  auto parsed = ParseJSON(text, input);
  if (!parsed) return base::Fail(parsed.error());
  T out{};
  if (auto r = codec::DecodeJsonValue(*parsed, out, ""); !r) return base::Fail(r.error());
  return out;
}

}  // namespace tavro::sdk::envelopes
