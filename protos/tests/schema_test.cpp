// The carried schema: the twelve files of the descriptor set, in order, with their imports,
// messages and services, and agreement with the generated message classes.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <thread>
#include <vector>

#include "directory/api.pb.h"
#include "r42/protos/descriptor.hpp"
#include "sdk/api.pb.h"
#include "sdk/metadata.pb.h"

namespace {

namespace pb = google::protobuf;
using r42::protos::file_descriptor_set;

// A pool built from the carried set alone, so that every lookup below checks the set itself.
const pb::DescriptorPool& carried_pool() {
  // The pool is built on the first call and reused by every later lookup. Files are added in set
  // order, so a file that imports one placed later in the set fails to build.
  static const pb::DescriptorPool* pool = [] {
    auto* p = new pb::DescriptorPool;
    for (const auto& file : file_descriptor_set().file()) {
      // BuildFile returns null when a file's imports are not in the pool yet or its contents do
      // not resolve. The failure is recorded, and the remaining files are still tried.
      if (p->BuildFile(file) == nullptr) {
        ADD_FAILURE() << "file does not build: " << file.name();
      }
    }
    return p;
  }();
  return *pool;
}

// One expected file of the carried set: its name, package, syntax value, top-level message count,
// imports in declared order, and services with their method counts.
struct FileRow {
  std::string name;
  std::string package;
  std::string syntax;  // empty for proto2
  int messages;
  std::vector<std::string> imports;
  std::vector<std::pair<std::string, int>> services;  // name, method count
};

TEST(Schema, TwelveFilesInOrderWithImportsMessagesAndServices) {
  // Rows follow the set's file order. Each file comes after every file it imports, e.g. both
  // descriptor.proto and field_mask.proto precede sdk/document.proto.
  const std::vector<FileRow> rows = {
      {"google/protobuf/empty.proto", "google.protobuf", "proto3", 1, {}, {}},
      {"directory/api.proto", "r42.directory", "proto3", 9,
       {"google/protobuf/empty.proto"}, {{"DirectoryService", 8}}},
      {"sdk/model/model.proto", "r42.sdk.model", "proto3", 5, {}, {}},
      {"google/protobuf/descriptor.proto", "google.protobuf", "", 21, {}, {}},
      {"google/protobuf/field_mask.proto", "google.protobuf", "proto3", 1, {}, {}},
      {"sdk/document.proto", "r42.sdk", "proto3", 7,
       {"google/protobuf/descriptor.proto", "google/protobuf/field_mask.proto"}, {}},
      {"google/protobuf/any.proto", "google.protobuf", "proto3", 1, {}, {}},
      {"sdk/transaction/transaction.proto", "r42.sdk.transaction", "proto3", 31,
       {"sdk/document.proto", "google/protobuf/any.proto", "google/protobuf/empty.proto"}, {}},
      {"sdk/rbac.proto", "r42.sdk", "proto3", 4, {"sdk/document.proto"}, {}},
      {"sdk/api.proto", "r42.sdk", "proto3", 31,
       {"google/protobuf/empty.proto", "sdk/model/model.proto", "sdk/transaction/transaction.proto",
        "sdk/rbac.proto", "sdk/document.proto"},
       {{"R42TxService", 2}, {"R42QueryService", 26}}},
      {"sdk/metadata.proto", "r42.sdk.metadata", "proto3", 15,
       {"sdk/transaction/transaction.proto"}, {}},
      {"google/health/health.proto", "grpc.health.v1", "proto3", 2, {}, {{"Health", 2}}},
  };

  const auto& set = file_descriptor_set();
  // The count is asserted first so that the index loop below never reads past the rows.
  ASSERT_EQ(set.file_size(), static_cast<int>(rows.size()));
  for (int i = 0; i < set.file_size(); ++i) {
    const auto& file = set.file(i);
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(file.name(), row.name);
    EXPECT_EQ(file.package(), row.package);
    // descriptor.proto is proto2 and carries no syntax value, so its row expects an empty string.
    EXPECT_EQ(file.syntax(), row.syntax);
    EXPECT_EQ(file.message_type_size(), row.messages);
    // Imports are compared as an ordered list, so a reordered import list fails as well.
    EXPECT_EQ(std::vector<std::string>(file.dependency().begin(), file.dependency().end()),
              row.imports);
    std::vector<std::pair<std::string, int>> services;
    for (const auto& service : file.service()) {
      services.emplace_back(service.name(), service.method_size());
    }
    EXPECT_EQ(services, row.services);
    // No source locations are carried.
    EXPECT_FALSE(file.has_source_code_info());
  }
}

TEST(Schema, EveryFileBuildsFromTheFilesBeforeIt) {
  for (const auto& file : file_descriptor_set().file()) {
    // carried_pool added files in set order, so a file found here resolved against only the files
    // before it.
    EXPECT_NE(carried_pool().FindFileByName(file.name()), nullptr) << file.name();
  }
}

// The generated classes and the carried set describe the same schema, field for field; the
// standard files are the ones libprotobuf itself was built from.
TEST(Schema, CarriedFilesMatchTheCompiledOnes) {
  // Make sure the generated files are linked in and registered.
  ASSERT_NE(r42::sdk::RequestEnvelope::descriptor(), nullptr);
  // Looking up a descriptor from each generated module forces that module to be linked in and
  // registered in the generated pool.
  ASSERT_NE(r42::sdk::metadata::Memo::descriptor(), nullptr);
  ASSERT_NE(r42::directory::Ledger::descriptor(), nullptr);

  for (const auto& carried : file_descriptor_set().file()) {
    // The health schema has no generated class here, so nothing exists to compare it with.
    if (carried.name() == "google/health/health.proto") continue;  // carried only
    SCOPED_TRACE(carried.name());
    const auto* compiled = pb::DescriptorPool::generated_pool()->FindFileByName(carried.name());
    ASSERT_NE(compiled, nullptr);
    pb::FileDescriptorProto proto;
    // CopyTo leaves out the json_name of each field, and CopyJsonNameTo adds it back. Equality
    // below therefore means the carried set holds json names as well.
    compiled->CopyTo(&proto);
    compiled->CopyJsonNameTo(&proto);
    // MessageDifferencer compares field by field, including the order of repeated fields, so the
    // messages and fields must match in order too.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(proto, carried))
        << "compiled:\n" << proto.DebugString() << "carried:\n" << carried.DebugString();
  }
}

TEST(Schema, MethodsInOrderWithTheirStreaming) {
  struct ServiceRow {
    std::string service;
    std::vector<std::string> methods;
    std::vector<std::string> streaming;
  };
  const std::vector<ServiceRow> rows = {
      {"r42.sdk.R42TxService", {"CreateTransaction", "BulkCreateTransactions"}, {}},
      {"r42.sdk.R42QueryService",
       {"GetTransfer", "ListTransfers", "ObserveTransfers", "GetIndexedAccount",
        "GetAccountMetadata", "GetAccountInfo", "ListAccountMetadata", "ObserveAccounts",
        "GetAction", "ListActions", "ObserveActions", "GetChainInfo", "GetTransaction",
        "ListTransactions", "GroupTransactions", "GetAccountSet", "ListAccountSets",
        "GetRoleBinding", "ListRoleBindings", "GetRole", "ListRoles", "ObserveResources",
        "ObserveMetrics", "ListBanks", "GetBank", "GetOfflineKey"},
       {"ObserveTransfers", "ObserveAccounts", "ObserveActions", "ObserveResources",
        "ObserveMetrics"}},
      {"r42.directory.DirectoryService",
       {"CreateLedger", "ListLedgers", "CheckAlias", "CreateAlias", "SearchAliases",
        "CreateObjectUrl", "GetObjectUrl", "CreateImageUrl"},
       {}},
      {"grpc.health.v1.Health", {"Check", "Watch"}, {"Watch"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.service);
    // FindServiceByName takes the package-qualified name given in the row.
    const auto* service = carried_pool().FindServiceByName(row.service);
    ASSERT_NE(service, nullptr);
    std::vector<std::string> methods, streaming;
    for (int i = 0; i < service->method_count(); ++i) {
      const auto* method = service->method(i);
      methods.push_back(method->name());
      // No method streams from the client. Only server-streaming methods are collected and
      // compared against the row.
      EXPECT_FALSE(method->client_streaming());
      if (method->server_streaming()) streaming.push_back(method->name());
    }
    EXPECT_EQ(methods, row.methods);
    EXPECT_EQ(streaming, row.streaming);
  }
}

TEST(Schema, MethodRequestAndReplyTypes) {
  struct Row {
    std::string method, input, output;
  };
  const std::vector<Row> rows = {
      {"r42.sdk.R42TxService.CreateTransaction", "r42.sdk.RequestEnvelope",
       "r42.sdk.transaction.TransactionResponse"},
      {"r42.sdk.R42TxService.BulkCreateTransactions", "r42.sdk.BulkTransactions",
       "r42.sdk.BulkTransactionsResponse"},
      {"r42.sdk.R42QueryService.GetAccountInfo", "r42.sdk.RequestEnvelope",
       "r42.sdk.model.AccountInfo"},
      {"r42.sdk.R42QueryService.GetChainInfo", "google.protobuf.Empty", "r42.sdk.ChainInfo"},
      {"r42.sdk.R42QueryService.ObserveMetrics", "r42.sdk.RequestEnvelope",
       "r42.sdk.TransactionMetrics"},
      {"r42.sdk.R42QueryService.GetTransaction", "r42.sdk.RequestEnvelope",
       "r42.sdk.FinalizedTransaction"},
      {"r42.sdk.R42QueryService.GetOfflineKey", "google.protobuf.Empty", "r42.sdk.OfflineKey"},
      {"r42.directory.DirectoryService.ListLedgers", "google.protobuf.Empty",
       "r42.directory.ListLedgersResponse"},
      {"r42.directory.DirectoryService.CreateAlias", "r42.directory.Alias",
       "google.protobuf.Empty"},
      {"r42.directory.DirectoryService.CreateImageUrl", "r42.directory.CreateImageUrlRequest",
       "r42.directory.ObjectUrlResponse"},
      {"grpc.health.v1.Health.Watch", "grpc.health.v1.HealthCheckRequest",
       "grpc.health.v1.HealthCheckResponse"},
  };
  for (const auto& row : rows) {
    // Lookups use package-qualified names, and the input and output types are compared by full
    // name.
    const auto* method = carried_pool().FindMethodByName(row.method);
    ASSERT_NE(method, nullptr) << row.method;
    EXPECT_EQ(method->input_type()->full_name(), row.input) << row.method;
    EXPECT_EQ(method->output_type()->full_name(), row.output) << row.method;
  }
}

// Spot checks of fields whose number, type, label or one-of is easy to get wrong.
TEST(Schema, TrickyFields) {
  using F = pb::FieldDescriptor;
  // One expected field: its full name, number, declared type, label, the full name of its message
  // or enum type, and the name of its declared one-of.
  struct Row {
    std::string field;  // full name
    int number;
    F::Type type;
    F::Label label;
    std::string type_name;  // message or enumeration, else empty
    std::string oneof;      // real one-of, else empty
  };
  const std::vector<Row> rows = {
      {"r42.sdk.RequestEnvelope.payload", 2, F::TYPE_BYTES, F::LABEL_OPTIONAL, "", ""},
      {"r42.sdk.RequestEnvelope.signature", 3, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "r42.sdk.transaction.Signature", ""},
      {"r42.sdk.transaction.Signature.algorithm", 4, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.sdk.transaction.Signature.Algorithm", ""},
      {"r42.sdk.transaction.TransactionResponse.timestamp", 4, F::TYPE_FIXED64, F::LABEL_OPTIONAL,
       "", ""},
      {"r42.sdk.transaction.FinalizedTransfer.timestamp", 5, F::TYPE_FIXED64, F::LABEL_OPTIONAL,
       "", ""},
      {"r42.sdk.transaction.FinalizedTransfer.state", 7, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.sdk.transaction.FinalizedTransfer.TransferState", ""},
      {"r42.sdk.transaction.CommitTransfer.new_state", 2, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.sdk.transaction.CommitTransfer.TransferState", ""},
      {"r42.sdk.transaction.TransactionData.document_operations", 16, F::TYPE_MESSAGE,
       F::LABEL_OPTIONAL, "r42.sdk.DocumentOperations", "data"},
      {"r42.sdk.transaction.TransactionData.initiate_transfer", 21, F::TYPE_MESSAGE,
       F::LABEL_OPTIONAL, "r42.sdk.transaction.CreateTransfer", "data"},
      {"r42.sdk.transaction.TransactionData.redeem_token", 101, F::TYPE_MESSAGE,
       F::LABEL_OPTIONAL, "r42.sdk.transaction.RedeemToken", "data"},
      {"r42.sdk.transaction.Target.any_account", 2, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "google.protobuf.Empty", "target"},
      {"r42.sdk.transaction.TransferStep.metadata", 7, F::TYPE_MESSAGE, F::LABEL_REPEATED,
       "google.protobuf.Any", ""},
      {"r42.sdk.transaction.RedeemableToken.Data.inputs", 3, F::TYPE_MESSAGE, F::LABEL_REPEATED,
       "r42.sdk.transaction.RedeemableToken.TokenInput", ""},
      {"r42.sdk.transaction.ListActionsRequest.context_id", 3, F::TYPE_BYTES, F::LABEL_OPTIONAL,
       "", "filter"},
      {"r42.sdk.Operation.insert_collection", 4, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "r42.sdk.CollectionMetadata", "operation"},
      {"r42.sdk.Operation.UpdateDocument.field_mask", 4, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "google.protobuf.FieldMask", ""},
      {"r42.sdk.CollectionMetadata.file_descriptor_set", 3, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "google.protobuf.FileDescriptorSet", ""},
      {"r42.sdk.Value.int8_value", 2, F::TYPE_INT32, F::LABEL_OPTIONAL, "", "value"},
      {"r42.sdk.Value.uint16_value", 7, F::TYPE_UINT32, F::LABEL_OPTIONAL, "", "value"},
      {"r42.sdk.Value.float_value", 11, F::TYPE_FLOAT, F::LABEL_OPTIONAL, "", "value"},
      {"r42.sdk.Rule.verbs", 4, F::TYPE_ENUM, F::LABEL_REPEATED, "r42.sdk.Rule.Verb", ""},
      {"r42.sdk.ListRolesRequest.name", 1, F::TYPE_STRING, F::LABEL_OPTIONAL, "", "filter"},
      {"r42.sdk.ListAccountSetsRequest.page", 4, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "r42.sdk.Page", ""},
      {"r42.sdk.ObserveResourcesRequest.expression", 1, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "r42.sdk.Exp", ""},
      {"r42.sdk.model.AccountMetadata.id", 12, F::TYPE_BYTES, F::LABEL_OPTIONAL, "", ""},
      {"r42.sdk.model.BankAccountRef.account_type", 2, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.sdk.model.BankAccountRef.BankAccountType", ""},
      {"r42.sdk.metadata.Attachment.type", 2, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.sdk.metadata.Attachment.AttachmentType", ""},
      {"r42.sdk.metadata.QuoteEvent.proposal", 2, F::TYPE_MESSAGE, F::LABEL_OPTIONAL,
       "r42.sdk.metadata.Contract", "event"},
      {"r42.directory.SearchAliasesRequest.page_size", 2, F::TYPE_INT32, F::LABEL_OPTIONAL, "",
       ""},
      {"r42.directory.Alias.alias_type", 10, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "r42.directory.Alias.Type", ""},
      {"grpc.health.v1.HealthCheckResponse.status", 1, F::TYPE_ENUM, F::LABEL_OPTIONAL,
       "grpc.health.v1.HealthCheckResponse.ServingStatus", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    const auto* field = carried_pool().FindFieldByName(row.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), row.number);
    EXPECT_EQ(field->type(), row.type);
    EXPECT_EQ(field->label(), row.label);
    std::string type_name;
    // A field has either a message type or an enum type, never both, so at most one of these two
    // lines fills type_name.
    if (field->message_type() != nullptr) type_name = field->message_type()->full_name();
    if (field->enum_type() != nullptr) type_name = field->enum_type()->full_name();
    EXPECT_EQ(type_name, row.type_name);
    // real_containing_oneof ignores the synthetic one-of that proto3 optional fields get, so only
    // one-ofs declared in the schema are compared.
    const auto* oneof = field->real_containing_oneof();
    EXPECT_EQ(oneof != nullptr ? oneof->name() : "", row.oneof);
    // None of these fields uses the proto3 optional keyword; the schema's two such fields are
    // checked separately.
    EXPECT_FALSE(field->has_optional_keyword());
    // Repeated packable fields such as Rule.verbs, a repeated enum, must be packed, as proto3
    // makes them by default.
    if (field->is_repeated() && field->is_packable()) {
      EXPECT_TRUE(field->is_packed());
    }
  }
}

// Descriptor fields follow declaration order, so timestamp, number 4, comes before
// account_created, number 3. Code indexing fields by position must not assume number order.
TEST(Schema, FieldsDeclaredOutOfNumberOrder) {
  const auto* response =
      carried_pool().FindMessageTypeByName("r42.sdk.transaction.TransactionResponse");
  ASSERT_NE(response, nullptr);
  std::vector<std::pair<std::string, int>> fields;
  for (int i = 0; i < response->field_count(); ++i) {
    fields.emplace_back(response->field(i)->name(), response->field(i)->number());
  }
  const std::vector<std::pair<std::string, int>> declared = {
      {"tx_id", 1}, {"error", 2}, {"timestamp", 4},
      {"account_created", 3}, {"transfer_committed", 5}, {"token", 6}};
  EXPECT_EQ(fields, declared);
}

TEST(Schema, OptionalFieldsMapAndNestedTypes) {
  // The schema's two proto3 optional fields keep presence through a synthetic one-of.
  for (const char* name :
       {"r42.directory.CreateImageUrlRequest.mime_type", "r42.sdk.QueryRequest.public_key"}) {
    const auto* field = carried_pool().FindFieldByName(name);
    ASSERT_NE(field, nullptr) << name;
    EXPECT_TRUE(field->has_optional_keyword()) << name;
    EXPECT_EQ(field->real_containing_oneof(), nullptr) << name;
  }

  const auto* vars = carried_pool().FindFieldByName("r42.sdk.Exp.vars");
  ASSERT_NE(vars, nullptr);
  // A map field is a repeated field of a generated entry type. Its key and value are fields of
  // that entry, here a string key and a Value.
  ASSERT_TRUE(vars->is_map());
  EXPECT_EQ(vars->number(), 2);
  EXPECT_EQ(vars->message_type()->full_name(), "r42.sdk.Exp.VarsEntry");
  EXPECT_EQ(vars->message_type()->map_key()->type(), pb::FieldDescriptor::TYPE_STRING);
  EXPECT_EQ(vars->message_type()->map_value()->message_type()->full_name(), "r42.sdk.Value");

  const auto* operation = carried_pool().FindMessageTypeByName("r42.sdk.Operation");
  ASSERT_NE(operation, nullptr);
  std::vector<std::string> nested;
  // Nested types keep declaration order.
  for (int i = 0; i < operation->nested_type_count(); ++i) {
    nested.push_back(operation->nested_type(i)->name());
  }
  EXPECT_EQ(nested, (std::vector<std::string>{"InsertDocument", "UpdateDocument",
                                               "DeleteDocument", "InsertIndex"}));

  const auto* code = carried_pool().FindEnumTypeByName("r42.sdk.transaction.TransactionError.Code");
  ASSERT_NE(code, nullptr);
  // Code has 22 named values, with no name for 9 and INVALID_TARGET at 30.
  EXPECT_EQ(code->value_count(), 22);
  EXPECT_EQ(code->FindValueByNumber(9), nullptr);
  EXPECT_EQ(code->FindValueByNumber(30)->name(), "INVALID_TARGET");

  const auto* status =
      carried_pool().FindEnumTypeByName("grpc.health.v1.HealthCheckResponse.ServingStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->value_count(), 3);
}

TEST(DescriptorSet, ReencodesToTheEmbeddedBytes) {
  // Re-serializing the parsed set must give the embedded bytes exactly. The embedded encoding is
  // therefore in the form SerializeAsString writes, field order included.
  EXPECT_EQ(file_descriptor_set().SerializeAsString(), r42::protos::file_descriptor_set_encoding());
}

TEST(DescriptorSet, LoadedOnceAcrossThreads) {
  // Eight threads take the set at the same time. Every one must get the same object, so it is
  // parsed once and shared.
  std::vector<const pb::FileDescriptorSet*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &file_descriptor_set(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* set : seen) EXPECT_EQ(set, &file_descriptor_set());
}

TEST(DescriptorSetDeathTest, UndecodableSetStopsTheProgram) {
  // The threadsafe style starts the death test's child afresh instead of forking a process that
  // other tests may have left running threads in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Cut inside the first file's length-delimited entry.
  const auto encoding = r42::protos::file_descriptor_set_encoding();
  // The first 10 bytes cut the set short. Parsing must end the process with code 101 and exactly
  // that one line on stderr.
  EXPECT_EXIT(r42::protos::detail::parse_file_descriptor_set(encoding.substr(0, 10)),
              testing::ExitedWithCode(101), "^file descriptor parse failed\n$");
  // A file whose uninterpreted option lacks its required name parts.
  const std::string missing_required("\x0a\x07\x42\x05\xba\x3e\x02\x12\x00", 9);
  // The same exit code and message apply when the bytes are well formed but a required field is
  // missing.
  EXPECT_EXIT(r42::protos::detail::parse_file_descriptor_set(missing_required),
              testing::ExitedWithCode(101), "^file descriptor parse failed\n$");
}

}  // namespace
