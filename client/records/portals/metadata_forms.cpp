// The field tables of metadata forms, form templates, stored answers, a package's metadata and
// its delivery files.

#include "client/records/admin/create_metadata_form_template_payload.h"
#include "client/records/admin/metadata_form_template.h"
#include "client/records/files/metadata_delivery_file.h"
#include "client/records/files/package_metadata_response.h"
#include "client/records/portals/create_metadata_form_payload.h"
#include "client/records/portals/metadata_form.h"
#include "client/records/portals/metadata_form_data.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The one array behind the six names below, so a format added here is accepted for all six
// records. A dropped comma would join two formats into one string, such as "xmlcsv".
constexpr std::string_view kDeliveryFormats[] = {"json", "xml", "csv", "email_body"};

// Each form record's own list, under the name the record gives it.
constexpr auto& metadataFormDeliveryFormatsItemsEnum = kDeliveryFormats;
// References to the same array, as with the field kinds in metadata_form_fields.cpp. A record that
// needs a different set gets its own array under its name, and its table row stays unchanged.
constexpr auto& metadataFormDataDeliveryFormatsItemsEnum = kDeliveryFormats;
constexpr auto& metadataFormTemplateDeliveryFormatsItemsEnum = kDeliveryFormats;
constexpr auto& packageMetadataResponseDeliveryFormatsItemsEnum = kDeliveryFormats;
constexpr auto& createMetadataFormPayloadDeliveryFormatsItemsEnum = kDeliveryFormats;
constexpr auto& createMetadataFormTemplatePayloadDeliveryFormatsItemsEnum = kDeliveryFormats;
// An array of its own, not a reference to kDeliveryFormats: it lists the kind of a delivery file,
// not its format, so "json" is not a valid kind.
constexpr std::string_view metadataDeliveryFileTypeKindPropEnum[] = {"metadata"};

// Disabled is a plain bool that starts as false, so the record cannot tell a form that was
// explicitly enabled from one where the flag was not given. Name and delivery_formats are not
// Required() here, though they are in the create payload.
constexpr Field kMetadataFormFields[] = {
    F<&MetadataForm::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataForm::DeliveryFormats>("delivery_formats",
                                      Always().Enum(metadataFormDeliveryFormatsItemsEnum)),
    F<&MetadataForm::Disabled>("disabled", Optional()),
    F<&MetadataForm::Fields>("fields", Always()),
    F<&MetadataForm::ID>("id", Optional().ReadOnly()),
    F<&MetadataForm::Name>("name", Optional().MaxLength(255)),
    F<&MetadataForm::OwnerID>("owner_id", Optional().ReadOnly()),
    F<&MetadataForm::TeamID>("team_id", Optional().ReadOnly()),
    F<&MetadataForm::TemplateID>("template_id", Optional().ReadOnly()),
    F<&MetadataForm::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Stored answers carry form_id and package_id, which the form itself lacks, and have no disabled
// flag. The rows under "fields" are MetadataFormFieldData records, checked by a different table
// from the fields of a form.
constexpr Field kMetadataFormDataFields[] = {
    F<&MetadataFormData::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataFormData::DeliveryFormats>("delivery_formats",
                                          Always().Enum(metadataFormDataDeliveryFormatsItemsEnum)),
    F<&MetadataFormData::Fields>("fields", Always()),
    F<&MetadataFormData::FormID>("form_id", Optional().ReadOnly()),
    F<&MetadataFormData::ID>("id", Optional().ReadOnly()),
    F<&MetadataFormData::Name>("name", Optional().MaxLength(255)),
    F<&MetadataFormData::OwnerID>("owner_id", Optional().ReadOnly()),
    F<&MetadataFormData::PackageID>("package_id", Optional().ReadOnly()),
    F<&MetadataFormData::TeamID>("team_id", Optional().ReadOnly()),
    F<&MetadataFormData::TemplateID>("template_id", Optional().ReadOnly()),
    F<&MetadataFormData::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// A template has to bring its delivery_formats and name, which are Optional() or Always() in the
// form's table. It has no owner_id or template_id; team_id is the one link to an owner.
constexpr Field kMetadataFormTemplateFields[] = {
    F<&MetadataFormTemplate::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataFormTemplate::DeliveryFormats>("delivery_formats",
                                              Required().Enum(metadataFormTemplateDeliveryFormatsItemsEnum)),
    F<&MetadataFormTemplate::Fields>("fields", Always()),
    F<&MetadataFormTemplate::ID>("id", Optional().ReadOnly()),
    F<&MetadataFormTemplate::Name>("name", Required().MaxLength(255)),
    F<&MetadataFormTemplate::TeamID>("team_id", Optional().ReadOnly()),
    F<&MetadataFormTemplate::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// The rows of kMetadataFormDataFields with the same rules, plus delivery_files. Keep the shared
// rows of both tables in step.
constexpr Field kPackageMetadataResponseFields[] = {
    F<&PackageMetadataResponse::CreatedAt>("created_at", Always().ReadOnly()),
    F<&PackageMetadataResponse::DeliveryFiles>("delivery_files", Always()),
    F<&PackageMetadataResponse::DeliveryFormats>(
        "delivery_formats", Always().Enum(packageMetadataResponseDeliveryFormatsItemsEnum)),
    F<&PackageMetadataResponse::Fields>("fields", Always()),
    F<&PackageMetadataResponse::FormID>("form_id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::ID>("id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::Name>("name", Optional().MaxLength(255)),
    F<&PackageMetadataResponse::OwnerID>("owner_id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::PackageID>("package_id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::TeamID>("team_id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::TemplateID>("template_id", Optional().ReadOnly()),
    F<&PackageMetadataResponse::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// The ids and timestamps of the finished form have no rows here. The exception is template_id,
// which a caller may set on creation, up to 255 characters, whereas kMetadataFormFields marks it
// ReadOnly().
constexpr Field kCreateMetadataFormPayloadFields[] = {
    F<&CreateMetadataFormPayload::DeliveryFormats>(
        "delivery_formats", Required().Enum(createMetadataFormPayloadDeliveryFormatsItemsEnum)),
    F<&CreateMetadataFormPayload::Fields>("fields", Always()),
    F<&CreateMetadataFormPayload::Name>("name", Required().MaxLength(255)),
    F<&CreateMetadataFormPayload::TemplateID>("template_id", Optional().MaxLength(255)),
};

// The create payload of a form without template_id; the rules of the three shared keys are the
// same.
constexpr Field kCreateMetadataFormTemplatePayloadFields[] = {
    F<&CreateMetadataFormTemplatePayload::DeliveryFormats>(
        "delivery_formats", Required().Enum(createMetadataFormTemplatePayloadDeliveryFormatsItemsEnum)),
    F<&CreateMetadataFormTemplatePayload::Fields>("fields", Always()),
    F<&CreateMetadataFormTemplatePayload::Name>("name", Required().MaxLength(255)),
};

// Four rows are ReadOnly(): completed, download_url, id and virus_detected. The name is
// Required(), and last_modified takes Always() without being read-only, unlike the timestamps in
// the tables above.
constexpr Field kMetadataDeliveryFileFields[] = {
    F<&MetadataDeliveryFile::Completed>("completed", Settable().ReadOnly()),
    F<&MetadataDeliveryFile::DownloadURL>("download_url", Optional().ReadOnly()),
    F<&MetadataDeliveryFile::ID>("id", Optional().ReadOnly()),
    F<&MetadataDeliveryFile::Kind>("kind", Optional().Enum(metadataDeliveryFileTypeKindPropEnum)),
    F<&MetadataDeliveryFile::LastModified>("last_modified", Always()),
    F<&MetadataDeliveryFile::Name>("name", Required()),
    F<&MetadataDeliveryFile::Size>("size", Optional()),
    F<&MetadataDeliveryFile::VirusDetected>("virus_detected", Settable().ReadOnly()),
};

}  // namespace

// Binds the seven records to their tables. The arguments are a type and a table given by hand, so
// check that they belong together when copying a line: the table names differ by little.
VUSK_JSON_RECORD_DEFINE(MetadataForm, kMetadataFormFields)
VUSK_JSON_RECORD_DEFINE(MetadataFormData, kMetadataFormDataFields)
VUSK_JSON_RECORD_DEFINE(MetadataFormTemplate, kMetadataFormTemplateFields)
VUSK_JSON_RECORD_DEFINE(PackageMetadataResponse, kPackageMetadataResponseFields)
VUSK_JSON_RECORD_DEFINE(CreateMetadataFormPayload, kCreateMetadataFormPayloadFields)
VUSK_JSON_RECORD_DEFINE(CreateMetadataFormTemplatePayload, kCreateMetadataFormTemplatePayloadFields)
VUSK_JSON_RECORD_DEFINE(MetadataDeliveryFile, kMetadataDeliveryFileFields)

}  // namespace vusk::client::records
