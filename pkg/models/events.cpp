/*
 * Returns the hand-written schemas of the event payloads and of the transfer state as compact JSON
 * text. Pieces shared by several events are kept as fragments and joined in with +, so commas and
 * closing braces are the caller's to supply. The functions take a side only to fit the describe
 * pointer of the definitions table, and ignore it.
 */
#include "pkg/models/events.h"

namespace vusk::models {

namespace {

// A bare property with no comma at either end; the text before it must end in a comma and the text
// after it must start with one.
constexpr const char* kDirection =
    R"("direction":{"description":"Which way the transfer goes.","type":"string","enum":["upload","download"]})";
// Two properties with a comma between them and none after, so it goes last, followed by the braces
// that close properties and the schema.
constexpr const char* kFailure =
    R"("code":{"description":"The error's code, with state error.","type":"integer","format":"int64"},)"
    R"("message":{"description":"The error's message, with state error.","type":"string"})";

}  // namespace

// The first literal is wrapped in std::string because + cannot join two char pointers. code and
// message are not in required, so a run without them is valid.
std::string DescribeAutomationEvent(jsonmodel::Side) {
  return std::string(
             R"({"description":"A run of an automation.","type":"object","required":["id","kind","trigger","state"],)"
             R"("properties":{"id":{"description":"The automation's id.","type":"string"},)"
             R"("kind":{"description":"The automation's type.","type":"string"},)"
             R"("trigger":{"description":"What started the run (a file, a package).","type":"string"},)"
             R"("state":{"type":"string","enum":["found","started","succeeded","failed"]},)") +
         kFailure + "}}";
}

// The state is a reference, so this event follows the shared state list without repeating it.
std::string DescribeItemEvent(jsonmodel::Side) {
  return std::string(
             R"({"description":"An item's stored state changed.","type":"object",)"
             R"("required":["id","transfer_id","direction","path","state"],)"
             R"("properties":{"id":{"description":"The item's id.","type":"string"},)"
             R"("transfer_id":{"description":"The id of the upload or download it belongs to.","type":"string"},)") +
         kDirection +
         R"(,"path":{"description":"The item's file on this machine (empty until a download names it).","type":"string"},)"
         R"("state":{"$ref":"#/definitions/TransferState"},)" +
         kFailure + "}}";
}

// Carries no failure fragment, so the last literal closes rate, properties and the schema itself
// with its three braces.
std::string DescribeProgressEvent(jsonmodel::Side) {
  return std::string(
             R"({"description":"A transfer's bytes moved (at most 4 a second per transfer; none while they )"
             R"(do not move). The last one before its complete tells the whole size.","type":"object",)"
             R"("required":["id","direction","bytes","total","rate"],)"
             R"("properties":{"id":{"description":"The transfer's id.","type":"string"},)") +
         kDirection +
         R"(,"bytes":{"description":"Bytes done.","type":"integer","format":"int64"},)"
         R"("total":{"description":"The transfer's size in bytes.","type":"integer","format":"int64"},)"
         R"("rate":{"description":"Bytes a second, smoothed.","type":"number","format":"double"}}})";
}

// In a raw literal the backslashes before the quotes stay in the text, where JSON needs them.
std::string DescribeRateLimitEvent(jsonmodel::Side) {
  return R"({"description":"A rate-limit schedule switched.","type":"object","required":["interface","limit"],)"
         R"("properties":{"interface":{"description":"The network interface, or \"default\".","type":"string"},)"
         R"("limit":{"type":"string","enum":["on","off"]}}})";
}

// An event with no fields: the id it speaks of is the event stream's own, which a client sends
// back as Last-Event-ID.
std::string DescribeResetEvent(jsonmodel::Side) {
  return R"({"description":"The events since the reconnect's Last-Event-ID are no longer kept: read the )"
         R"(state again. Its id is the newest, to reconnect from.","type":"object","properties":{}})";
}

// The two values contain a space, and clients must match them exactly.
std::string DescribeSigninEvent(jsonmodel::Side) {
  return R"({"description":"The account signed in or out.","type":"object","required":["state"],)"
         R"("properties":{"state":{"type":"string","enum":["signed in","signed out"]}}})";
}

// The states are listed here by hand, so a change to kStateNames does not reach them. created,
// code and message may be absent.
std::string DescribeTransferEvent(jsonmodel::Side) {
  return std::string(
             R"({"description":"A transfer's stored state changed, as its status reads it. Nothing )"
             R"(follows its \"deleted\".","type":"object","required":["id","direction","state"],)"
             R"("properties":{"id":{"description":"The upload's or download's id.","type":"string"},)") +
         kDirection +
         R"(,"state":{"type":"string","enum":["paused","transferring","error","idle","complete","deleted"]},)"
         R"("created":{"description":"True on the event of its creation.","type":"boolean"},)" +
         kFailure + "}}";
}

// Builds the list of values from kStateNames, so a new state name appears in the document by
// itself.
std::string DescribeTransferState(jsonmodel::Side) {
  std::string out =
      R"({"description":"The state of a transfer or an item (idle: an upload whose items are all )"
      R"(complete, not yet finalised; skip: an item of the package not to be transferred).","type":"string",)"
      R"("enum":[)";
  // A comma is added unless the text still ends in the opening bracket: names a and b give
  // "a","b". Names are copied unescaped, so they must hold no quote or backslash.
  for (std::string_view name : kStateNames) {
    if (out.back() != '[') out += ',';
    out += '"';
    out += name;
    out += '"';
  }
  return out + "]}";
}

}  // namespace vusk::models
