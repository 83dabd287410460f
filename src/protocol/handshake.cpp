/*
 * Reads and writes the opening records of the data and video channels through json::Record tables,
 * one per record type. Both readers go through read_handshake. It first notes each authToken value
 * in SecretQuotes, then reads the record, and on failure lets the noted quotes mark the error so
 * that log_form can hide the value. Replies are written compactly from their tables.
 */
#include "protocol/handshake.h"

#include "json/record.h"
#include "json/writer.h"
#include "protocol/secret_quotes.h"

namespace hv::protocol {

namespace {

using json::default_field;
using json::field;
using json::Field;
using json::omittable_field;
using json::optional_field;
using json::Record;

// Entries follow the struct's declaration order, which read_handshake relies on to find authToken
// by position in the array form; here it is item 0.
constexpr Field<VideoHandshake> kVideoHandshakeFields[] = {
    optional_field<&VideoHandshake::auth_token>("authToken"),
    field<&VideoHandshake::codec>("codec"),
    field<&VideoHandshake::width>("width"),
    field<&VideoHandshake::height>("height"),
};
constexpr Record<VideoHandshake> kVideoHandshake{"struct VideoHandshake", kVideoHandshakeFields};

// Here authToken is the second entry, so in the array form it is item 1, not item 0 as in the
// video handshake.
constexpr Field<DataRequest> kDataRequestFields[] = {
    field<&DataRequest::op>("op"),
    optional_field<&DataRequest::auth_token>("authToken"),
    field<&DataRequest::transfer_id>("transferId"),
    field<&DataRequest::file_id>("fileId"),
    default_field<&DataRequest::file_name>("fileName"),
    default_field<&DataRequest::relative_path>("relativePath"),
    default_field<&DataRequest::size>("size"),
    default_field<&DataRequest::sha256>("sha256"),
    default_field<&DataRequest::offset>("offset"),
    default_field<&DataRequest::copy_to_clipboard>("copyToClipboard"),
    default_field<&DataRequest::batch_index>("batchIndex"),
    default_field<&DataRequest::batch_total>("batchTotal"),
};
constexpr Record<DataRequest> kDataRequest{"struct DataRequest", kDataRequestFields};

constexpr Field<VideoHandshakeReply> kVideoHandshakeReplyFields[] = {
    field<&VideoHandshakeReply::ok>("ok"),
    omittable_field<&VideoHandshakeReply::reason>("reason"),
};
constexpr Record<VideoHandshakeReply> kVideoHandshakeReply{"struct VideoHandshakeReply",
                                                           kVideoHandshakeReplyFields};

constexpr Field<DataResponse> kDataResponseFields[] = {
    field<&DataResponse::ok>("ok"),
    omittable_field<&DataResponse::reason>("reason"),
    omittable_field<&DataResponse::size>("size"),
    omittable_field<&DataResponse::file_name>("fileName"),
    omittable_field<&DataResponse::relative_path>("relativePath"),
    omittable_field<&DataResponse::sha256>("sha256"),
    omittable_field<&DataResponse::resume_offset>("resumeOffset"),
    omittable_field<&DataResponse::verified>("verified"),
    omittable_field<&DataResponse::saved_path>("savedPath"),
};
constexpr Record<DataResponse> kDataResponse{"struct DataResponse", kDataResponseFields};

template <class T>
std::expected<T, ReadError> read_handshake(json::Value&& value, const Record<T>& record) {
  SecretQuotes secrets;  // the authToken is the one secret here
  // Secrets must be noted now: the value is moved into the source below and cannot be inspected
  // after reading fails.
  if (value.kind() == json::Kind::Object) {
    // Every member named authToken is noted, so a key given twice has each of its values covered.
    for (const json::Member& m : value.as_object())
      if (m.key == "authToken") secrets.note(m.value);
  } else if (value.kind() == json::Kind::Array) {
    // The array form lists the fields in declaration order; the token's place differs per record.
    const auto items = value.as_array();
    // Both bounds matter: an array may hold fewer or more items than the record has fields, and
    // only places present in both are checked.
    for (std::size_t i = 0; i < record.fields.size() && i < items.size(); ++i) {
      if (record.fields[i].key == "authToken") secrets.note(items[i]);
    }
  }
  json::ValueSource source(std::move(value));
  // out starts value-initialized, so its members begin at their declared defaults.
  T out{};
  if (json::read_record(source, record, out)) return out;
  // The error takes only the source's text; apply then sets secret_kind if that text begins with a
  // noted authToken quote.
  ReadError error(source.error().text());
  secrets.apply(error);
  return std::unexpected(std::move(error));
}

template <class T>
std::string write_compact(const Record<T>& record, const T& value) {
  std::string out;
  json::Writer w(out);
  json::write_record(w, record, value);
  return out;
}

}  // namespace

std::expected<VideoHandshake, ReadError> video_handshake_from_value(json::Value&& value) {
  return read_handshake(std::move(value), kVideoHandshake);
}

std::expected<DataRequest, ReadError> data_request_from_value(json::Value&& value) {
  return read_handshake(std::move(value), kDataRequest);
}

std::string write_video_handshake_reply_json(const VideoHandshakeReply& reply) {
  return write_compact(kVideoHandshakeReply, reply);
}

std::string write_data_response_json(const DataResponse& response) {
  return write_compact(kDataResponse, response);
}

}  // namespace hv::protocol
