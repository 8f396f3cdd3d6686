// The field tables of the five forms of a metadata form field and of a sender's answers. Every
// field record allows the same kinds and visibilities, each in a list of its own.

#include "client/records/admin/metadata_form_field_template.h"
#include "client/records/files/package_metadata_field_data.h"
#include "client/records/portals/metadata_form_field.h"
#include "client/records/portals/metadata_form_field_data.h"
#include "client/records/portals/metadata_form_submission.h"
#include "client/records/portals/portal_form_field.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The twelve kinds shared by the five field records. Keep the commas when editing: C++ joins
// neighbouring literals, so "url" "email" without a comma would compile as the single kind
// "urlemail" and both real kinds would be gone.
constexpr std::string_view kFieldKinds[] = {
    "checkbox", "radio", "dropdown", "date",         "short_text",          "long_text",
    "number",   "url",   "email",    "package_name", "package_description", "sender_email"};
// Shared in the same way as the kinds. All five tables check visibility against this one array.
constexpr std::string_view kFieldVisibilities[] = {"required", "optional", "readonly", "hidden"};

// Each record's own lists, under the names the records give them.
constexpr auto& metadataFormFieldTypeTypePropEnum = kFieldKinds;
constexpr auto& metadataFormFieldTypeVisibilityPropEnum = kFieldVisibilities;
// These names are references, not copies, so an entry added to kFieldKinds or kFieldVisibilities
// reaches all five records at once. To let one record differ, give its name an array of its own
// here; the table that uses the name can stay as it is.
constexpr auto& metadataFormFieldTemplateTypeTypePropEnum = kFieldKinds;
constexpr auto& metadataFormFieldTemplateTypeVisibilityPropEnum = kFieldVisibilities;
constexpr auto& portalFormFieldTypeTypePropEnum = kFieldKinds;
constexpr auto& portalFormFieldTypeVisibilityPropEnum = kFieldVisibilities;
constexpr auto& metadataFormFieldDataTypeTypePropEnum = kFieldKinds;
constexpr auto& metadataFormFieldDataTypeVisibilityPropEnum = kFieldVisibilities;
constexpr auto& packageMetadataFieldDataTypeTypePropEnum = kFieldKinds;
constexpr auto& packageMetadataFieldDataTypeVisibilityPropEnum = kFieldVisibilities;

// Name, Type and Visibility are the Required() rows, and in MetadataFormField they are the
// std::optional strings; the plain strings are Optional(). Label and name are limited to 255,
// while default_value and description have no length limit in this table. The two timestamps take
// Always(), unlike created_at in the link tables, which takes Optional().
constexpr Field kMetadataFormFieldFields[] = {
    F<&MetadataFormField::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataFormField::DefaultValue>("default_value", Optional()),
    F<&MetadataFormField::Description>("description", Optional()),
    F<&MetadataFormField::FieldTemplateID>("field_template_id", Optional().ReadOnly()),
    F<&MetadataFormField::FormID>("form_id", Optional().ReadOnly()),
    F<&MetadataFormField::ID>("id", Optional().ReadOnly()),
    F<&MetadataFormField::Label>("label", Optional().MaxLength(255)),
    F<&MetadataFormField::Name>("name", Required().MaxLength(255)),
    F<&MetadataFormField::Options>("options", Always().MaxLength(255)),
    F<&MetadataFormField::Position>("position", Optional()),
    F<&MetadataFormField::Type>("type", Required().Enum(metadataFormFieldTypeTypePropEnum)),
    F<&MetadataFormField::UpdatedAt>("updated_at", Always().ReadOnly()),
    F<&MetadataFormField::Visibility>("visibility", Required().Enum(metadataFormFieldTypeVisibilityPropEnum)),
};

// Close to kMetadataFormFieldFields but not equal to it: default_value and description are limited
// to 255 here, and the parent is named by form_template_id instead of form_id. A text of 300
// characters is thus over the limit as a template's description, while a form field's description
// has no such limit.
constexpr Field kMetadataFormFieldTemplateFields[] = {
    F<&MetadataFormFieldTemplate::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataFormFieldTemplate::DefaultValue>("default_value", Optional().MaxLength(255)),
    F<&MetadataFormFieldTemplate::Description>("description", Optional().MaxLength(255)),
    F<&MetadataFormFieldTemplate::FormTemplateID>("form_template_id", Optional().ReadOnly()),
    F<&MetadataFormFieldTemplate::ID>("id", Optional().ReadOnly()),
    F<&MetadataFormFieldTemplate::Label>("label", Optional().MaxLength(255)),
    F<&MetadataFormFieldTemplate::Name>("name", Required().MaxLength(255)),
    F<&MetadataFormFieldTemplate::Options>("options", Always().MaxLength(255)),
    F<&MetadataFormFieldTemplate::Position>("position", Optional()),
    F<&MetadataFormFieldTemplate::Type>("type", Required().Enum(metadataFormFieldTemplateTypeTypePropEnum)),
    F<&MetadataFormFieldTemplate::UpdatedAt>("updated_at", Always().ReadOnly()),
    F<&MetadataFormFieldTemplate::Visibility>(
        "visibility", Required().Enum(metadataFormFieldTemplateTypeVisibilityPropEnum)),
};

// Holds no id, parent id or timestamp, and so has no ReadOnly() row. Its default_value is limited
// to 255 as in the template, but its description is unlimited as in the form field.
constexpr Field kPortalFormFieldFields[] = {
    F<&PortalFormField::DefaultValue>("default_value", Optional().MaxLength(255)),
    F<&PortalFormField::Description>("description", Optional()),
    F<&PortalFormField::Label>("label", Optional().MaxLength(255)),
    F<&PortalFormField::Name>("name", Required().MaxLength(255)),
    F<&PortalFormField::Options>("options", Always().MaxLength(255)),
    F<&PortalFormField::Position>("position", Optional()),
    F<&PortalFormField::Type>("type", Required().Enum(portalFormFieldTypeTypePropEnum)),
    F<&PortalFormField::Visibility>("visibility", Required().Enum(portalFormFieldTypeVisibilityPropEnum)),
};

// An answer repeats the field's label, name, type, position and visibility beside its value, so it
// can be read without the form. It has no options or default_value. The value is Required() but
// has no length limit here, unlike the submitted value in kMetadataFormSubmissionAnonFields.
constexpr Field kMetadataFormFieldDataFields[] = {
    F<&MetadataFormFieldData::CreatedAt>("created_at", Always().ReadOnly()),
    F<&MetadataFormFieldData::Description>("description", Optional()),
    F<&MetadataFormFieldData::FieldID>("field_id", Optional().ReadOnly()),
    F<&MetadataFormFieldData::FieldTemplateID>("field_template_id", Optional().ReadOnly()),
    F<&MetadataFormFieldData::FormDataID>("form_data_id", Optional().ReadOnly()),
    F<&MetadataFormFieldData::ID>("id", Optional().ReadOnly()),
    F<&MetadataFormFieldData::Label>("label", Optional().MaxLength(255)),
    F<&MetadataFormFieldData::Name>("name", Required().MaxLength(255)),
    F<&MetadataFormFieldData::Position>("position", Optional()),
    F<&MetadataFormFieldData::Type>("type", Required().Enum(metadataFormFieldDataTypeTypePropEnum)),
    F<&MetadataFormFieldData::UpdatedAt>("updated_at", Always().ReadOnly()),
    F<&MetadataFormFieldData::Value>("value", Required()),
    F<&MetadataFormFieldData::Visibility>("visibility",
                                          Required().Enum(metadataFormFieldDataTypeVisibilityPropEnum)),
};

// The same rows and rules as kMetadataFormFieldDataFields, less field_id and field_template_id. A
// rule changed in one table does not follow into the other, so change shared rows in both.
constexpr Field kPackageMetadataFieldDataFields[] = {
    F<&PackageMetadataFieldData::CreatedAt>("created_at", Always().ReadOnly()),
    F<&PackageMetadataFieldData::Description>("description", Optional()),
    F<&PackageMetadataFieldData::FormDataID>("form_data_id", Optional().ReadOnly()),
    F<&PackageMetadataFieldData::ID>("id", Optional().ReadOnly()),
    F<&PackageMetadataFieldData::Label>("label", Optional().MaxLength(255)),
    F<&PackageMetadataFieldData::Name>("name", Required().MaxLength(255)),
    F<&PackageMetadataFieldData::Position>("position", Optional()),
    F<&PackageMetadataFieldData::Type>("type", Required().Enum(packageMetadataFieldDataTypeTypePropEnum)),
    F<&PackageMetadataFieldData::UpdatedAt>("updated_at", Always().ReadOnly()),
    F<&PackageMetadataFieldData::Value>("value", Required()),
    F<&PackageMetadataFieldData::Visibility>("visibility",
                                             Required().Enum(packageMetadataFieldDataTypeVisibilityPropEnum)),
};

// Covers a single answer. The map of answers, MetadataFormSubmission, is a plain std::map with
// free keys and therefore has no table or define line of its own. The limit of 65535 is set on the
// answer's value, not on the whole submission.
constexpr Field kMetadataFormSubmissionAnonFields[] = {
    F<&MetadataFormSubmissionAnon::Value>("value", Required().MaxLength(65535)),
};

}  // namespace

// The six records come from headers under admin, files and portals, but their tables are defined
// together here, where they can share the lists above. Look here, not beside the header, when a
// key or a limit of one of them has to change.
VUSK_JSON_RECORD_DEFINE(MetadataFormField, kMetadataFormFieldFields)
VUSK_JSON_RECORD_DEFINE(MetadataFormFieldTemplate, kMetadataFormFieldTemplateFields)
VUSK_JSON_RECORD_DEFINE(PortalFormField, kPortalFormFieldFields)
VUSK_JSON_RECORD_DEFINE(MetadataFormFieldData, kMetadataFormFieldDataFields)
VUSK_JSON_RECORD_DEFINE(PackageMetadataFieldData, kPackageMetadataFieldDataFields)
VUSK_JSON_RECORD_DEFINE(MetadataFormSubmissionAnon, kMetadataFormSubmissionAnonFields)

}  // namespace vusk::client::records
