#pragma once

// Every code an errors::Error carries, named once. Sorted by value within each family; several
// failures may share one code (the names beside one value say which), so a code alone does not
// identify a failure. A new code goes here, never as a literal at its call site.
//
// Families: 1 and 2 special; 0x1xxxx request input; 0x2xxxx network; 0x3xxxx local disk and
// database; 0x4xxxx internal state; 0x5000-0x50ff a backend failure with a code of its own;
// 0x5xxxx a backend HTTP status (HTTPToBackendCode); 4xx and 6xx the record checks.

#include <cstdint>

namespace vusk::errors {

// == No code.

// A failure carried without a code of its own (decoding an old saved value).
inline constexpr int64_t kCodeNone = 0;

// == Special.

// ErrNoop: nothing had to be done.
inline constexpr int64_t kCodeNoop = 1;
// ErrTODO: not built.
inline constexpr int64_t kCodeTODO = 2;

// == Request input.

// A request body the operation needs is absent.
inline constexpr int64_t kCodeMissingBody = 0x10001;
// A request names no path: an upload without file paths, a disk test without its folder.
inline constexpr int64_t kCodePathNotSet = 0x10002;
// A recipient is not a valid email address.
inline constexpr int64_t kCodeInvalidRecipient = 0x10004;
// A package link that cannot be read, or without its path or secret.
inline constexpr int64_t kCodeInvalidPackageURL = 0x10005;
// A package request without its link.
inline constexpr int64_t kCodeEmptyURL = 0x10006;
// A portal request without its subdomain.
inline constexpr int64_t kCodePortalSubdomainRequired = 0x10009;
// A value from the request is refused: a rate limit schedule time not HH:MM or out of order, an
// unsafe automation destination or folder name.
inline constexpr int64_t kCodeInvalidInput = 0x1000a;
// A listing's offset or limit below zero, or a sort field it does not know.
inline constexpr int64_t kCodeInvalidParameter = 0x1000b;
// A team request without its team id.
inline constexpr int64_t kCodeTeamIDRequired = 0x10010;
// A chunk size below the 5 MB minimum.
inline constexpr int64_t kCodeChunkSizeTooSmall = 0x10011;
// A worker count of 0, or beyond the most allowed.
inline constexpr int64_t kCodeInvalidWorkerCount = 0x10012;
// An interface id left blank.
inline constexpr int64_t kCodeBlankID = 0x10013;
// No rate limit for the interface, or no global one.
inline constexpr int64_t kCodeRateLimitNotFound = 0x10013;
// The team asks for a download password on its packages and none was given.
inline constexpr int64_t kCodeDownloadPasswordRequired = 0x10014;

// == Network; 0x20000-0x2000e are given by ParseURLError.

// Unclassified request failure.
inline constexpr int64_t kCodeURLError = 0x20000;
// Other failed system call.
inline constexpr int64_t kCodeSyscallError = 0x20002;
// Other connection-level failure.
inline constexpr int64_t kCodeNetOpError = 0x20003;
// Name resolution.
inline constexpr int64_t kCodeDNSError = 0x20004;
// EHOSTUNREACH.
inline constexpr int64_t kCodeHostUnreachable = 0x20005;
// ENETUNREACH.
inline constexpr int64_t kCodeNetUnreachable = 0x20006;
// ECONNREFUSED.
inline constexpr int64_t kCodeConnRefused = 0x20007;
// ECONNRESET, ENETRESET.
inline constexpr int64_t kCodeConnReset = 0x20008;
// Certificate not for this host.
inline constexpr int64_t kCodeCertHostMismatch = 0x20009;
// A request cannot be made (its method or address is invalid).
inline constexpr int64_t kCodeRequestNotBuilt = 0x2000a;
// ECANCELED, or the request was cancelled.
inline constexpr int64_t kCodeCanceled = 0x2000b;
// ENETDOWN.
inline constexpr int64_t kCodeNetDown = 0x2000c;
// A dial, handshake or answer deadline passed.
inline constexpr int64_t kCodeTimeout = 0x2000d;
// A transient condition (interrupted call).
inline constexpr int64_t kCodeTemporary = 0x2000e;
// A chunk download failed on the network.
inline constexpr int64_t kCodeNetwork = 0x2000f;
// A download's backend answer cannot be read.
inline constexpr int64_t kCodeDownloadAnswerNotRead = 0x2000f;
// An answer's body cannot be read.
inline constexpr int64_t kCodeBodyNotRead = 0x20010;
// A chunk's answer ended before the chunk's length.
inline constexpr int64_t kCodeShortChunk = 0x20011;
// An answer's body is longer than its client reads.
inline constexpr int64_t kCodeAnswerTooLarge = 0x20012;

// == Local disk and state database.

// A file to upload is missing.
inline constexpr int64_t kCodeFileMissing = 0x30000;
// A path named for an upload cannot be examined.
inline constexpr int64_t kCodeFileStat = 0x30000;
// No file handle for a chunk's file.
inline constexpr int64_t kCodeNoFileHandle = 0x30001;
// A growing file's size cannot be read.
inline constexpr int64_t kCodeStreamSize = 0x30002;
// A downloaded chunk cannot be written to its file.
inline constexpr int64_t kCodeDiskWrite = 0x30003;
// The disk test's file cannot be removed.
inline constexpr int64_t kCodeTestFileRemove = 0x30004;
// A folder cannot be made: a download's destination or one of its sub-folders.
inline constexpr int64_t kCodeCreateDir = 0x30005;
// A download's temporary file cannot be made, or a package name cannot stand as a file name.
inline constexpr int64_t kCodeCreateTmp = 0x30006;
// A folder named for an upload cannot be walked.
inline constexpr int64_t kCodeTraverseDirectory = 0x30008;
// The disk is full.
inline constexpr int64_t kCodeNoSpace = 0x30009;
// A file was removed while its chunks were read.
inline constexpr int64_t kCodeFileRemoved = 0x3000a;
// A file changed while it was uploaded.
inline constexpr int64_t kCodeFileModified = 0x3000b;
// A file was renamed while its chunks were read.
inline constexpr int64_t kCodeFileRenamed = 0x3000c;
// The database health check failed, not by corruption.
inline constexpr int64_t kCodeHealthCheck = 0x3000d;
// Closing the database failed.
inline constexpr int64_t kCodeClose = 0x3000e;
// A query or the scan of a row; a stored value unreadable.
inline constexpr int64_t kCodeQuery = 0x30010;
// An insert or replace; a value that cannot be encoded.
inline constexpr int64_t kCodeInsert = 0x30011;
// A delete.
inline constexpr int64_t kCodeDelete = 0x30012;
// Begin or commit; clearing the version row.
inline constexpr int64_t kCodeTransaction = 0x30014;
// A saved session token cannot be read.
inline constexpr int64_t kCodeTokenUnreadable = 0x30015;
// The version table cannot be created.
inline constexpr int64_t kCodeVersionTable = 0x30016;
// A table or index cannot be created.
inline constexpr int64_t kCodeCreateTable = 0x30017;
// An update.
inline constexpr int64_t kCodeUpdate = 0x30019;
// A column cannot be added; a migration step is missing.
inline constexpr int64_t kCodeAddColumn = 0x3001a;
// The version row cannot be inserted.
inline constexpr int64_t kCodeVersionInsert = 0x3001b;
// The version cannot be read.
inline constexpr int64_t kCodeVersionRead = 0x3001c;
// A finished file cannot be renamed into place.
inline constexpr int64_t kCodeRename = 0x3001d;
// No row: ErrDatabaseNotFound.
inline constexpr int64_t kCodeDatabaseNotFound = 0x30020;
// A watch-folder entry could not be renamed.
inline constexpr int64_t kCodeRenameEntry = 0x30021;
// A watch folder's root is not a folder.
inline constexpr int64_t kCodeRootNotDirectory = 0x30022;
// The stored schema is newer than the program.
inline constexpr int64_t kCodeSchemaNewer = 0x30023;
// Corrupt database file, failed backup or failed pragma.
inline constexpr int64_t kCodeCorrupt = 0x30024;
// A chunk's MD5 is not the one the backend knows.
inline constexpr int64_t kCodeMD5Mismatch = 0x30025;
// A chunk's MD5 cannot be computed.
inline constexpr int64_t kCodeMD5Failed = 0x30026;
// A download's in-progress file is gone.
inline constexpr int64_t kCodeInProgressFileNotFound = 0x30027;
// The disk of a download's folder cannot be identified.
inline constexpr int64_t kCodeDiskID = 0x30028;
// A stream folder could not be scanned.
inline constexpr int64_t kCodeScanStreamDir = 0x30029;

// == Internal state.

// ErrContextCancelled.
inline constexpr int64_t kCodeContextCancelled = 0x40001;
// ErrNilSession.
inline constexpr int64_t kCodeNilSession = 0x40002;
// A transfer with this id is already registered.
inline constexpr int64_t kCodeTransferExists = 0x40006;
// No such transfer in the registry or the event queues.
inline constexpr int64_t kCodeTransferNotFound = 0x40009;
// ErrUploadItemNotFound: no such item.
inline constexpr int64_t kCodeItemNotFound = 0x4000a;
// A registered transfer has no reference count.
inline constexpr int64_t kCodeNoRefcount = 0x4000a;
// The stored item's path is another one.
inline constexpr int64_t kCodeItemPathNotFound = 0x4000b;
// An upload asked for as a download, or the reverse.
inline constexpr int64_t kCodeWrongKind = 0x4000c;
// ErrFatalUploadError, ErrUploadInProgress.
inline constexpr int64_t kCodeFatalTransfer = 0x4000d;
// A transfer state filter names no state.
inline constexpr int64_t kCodeInvalidState = 0x4000d;
// A transfer type filter names no type.
inline constexpr int64_t kCodeInvalidTransferType = 0x4000e;
// ErrUploadComplete.
inline constexpr int64_t kCodeTransferComplete = 0x4000f;
// The upload is not complete.
inline constexpr int64_t kCodeUploadNotComplete = 0x40010;
// The transfers' summary cannot be read.
inline constexpr int64_t kCodeSummaryFailed = 0x40010;
// The blueprint manager holds no such download.
inline constexpr int64_t kCodeDownloadNotFound = 0x40012;
// An item's path or id is already in the transfer.
inline constexpr int64_t kCodeItemExists = 0x40013;
// The backend knows no link for the package.
inline constexpr int64_t kCodeNoLink = 0x40014;
// A link's package size that is not a size.
inline constexpr int64_t kCodeInvalidPackageSize = 0x40016;
// A link asked for an upload that is not a team upload.
inline constexpr int64_t kCodeNotTeamUpload = 0x40017;
// A file registration request cannot be written.
inline constexpr int64_t kCodeEncodeAddFile = 0x40019;
// A file registration answer cannot be read.
inline constexpr int64_t kCodeDecodeAddFile = 0x4001a;
// A finalize request cannot be written.
inline constexpr int64_t kCodeFinalizeNotEncoded = 0x4001b;
// A chunk's extra values cannot be written.
inline constexpr int64_t kCodeExtrasNotEncoded = 0x4001c;
// A chunk blueprint answer cannot be read.
inline constexpr int64_t kCodeBlueprintsNotDecoded = 0x4001d;
// A download's backend answer is not the JSON it must be.
inline constexpr int64_t kCodeDownloadAnswerNotDecoded = 0x4001e;
// A download's chunk addresses cannot be had.
inline constexpr int64_t kCodeURLUnavailable = 0x40022;
// A chunk collector of an unknown storage kind.
inline constexpr int64_t kCodeUnsupportedCollector = 0x40026;
// A saved chunk collector without a type text.
inline constexpr int64_t kCodeCollectorType = 0x40027;
// A chunk collector cannot be written.
inline constexpr int64_t kCodeEncodeCollector = 0x40028;
// A saved chunk collector is not a JSON object.
inline constexpr int64_t kCodeDecodeCollector = 0x40029;
// A saved S3 chunk collector cannot be read.
inline constexpr int64_t kCodeDecodeS3Collector = 0x4002a;
// A saved Azure chunk collector cannot be read.
inline constexpr int64_t kCodeDecodeAzCollector = 0x4002b;
// A storage file record cannot be written.
inline constexpr int64_t kCodeEncodeStorageFile = 0x4002c;
// A storage file record cannot be read.
inline constexpr int64_t kCodeDecodeStorageFile = 0x4002d;
// A collector's chunk entries are not numbered 1 to n.
inline constexpr int64_t kCodeCollectorChunksNotInOrder = 0x4002e;
// A registration answer without a create blueprint.
inline constexpr int64_t kCodeNoCreateBlueprint = 0x40030;
// A registration answer without positive chunk limits.
inline constexpr int64_t kCodeNoChunkLimits = 0x40031;
// A download's backend answer refused the link's authorisation.
inline constexpr int64_t kCodeInvalidDownloadAuth = 0x40032;
// A file's uploaded chunks leave more than one gap.
inline constexpr int64_t kCodeMultipleGaps = 0x40033;
// The package token is empty.
inline constexpr int64_t kCodePackageTokenBlank = 0x40034;
// The backend refused to finalize a file.
inline constexpr int64_t kCodeFinalizeRejected = 0x40034;
// A downloaded file's completion cannot be stored.
inline constexpr int64_t kCodeCompleteFileNotSaved = 0x40034;
// The worker is already running a job.
inline constexpr int64_t kCodeWorkerBusy = 0x40035;
// The worker is stopped.
inline constexpr int64_t kCodeWorkerStopped = 0x40036;
// A manager's Start refused: running or stopping.
inline constexpr int64_t kCodeManagerStart = 0x40038;
// Stop, or a job, refused while not running.
inline constexpr int64_t kCodeManagerState = 0x40039;
// A queued job was cancelled before it ran.
inline constexpr int64_t kCodeJobCancelled = 0x4003a;
// The id belongs to another kind of automation.
inline constexpr int64_t kCodeIncorrectAutomationType = 0x4003c;
// An automation was handed a trigger of another kind.
inline constexpr int64_t kCodeIncorrectTrigger = 0x4003d;
// An automation with this id, or for this folder, exists already.
inline constexpr int64_t kCodeDuplicateAutomation = 0x4003e;
// No automation with this id.
inline constexpr int64_t kCodeAutomationNotFound = 0x4003f;
// An automation's timeout out of its range.
inline constexpr int64_t kCodeInvalidTimeout = 0x40040;
// An automation's package creation was refused by the backend.
inline constexpr int64_t kCodeCreateRefused = 0x40041;
// The newest version cannot be fetched.
inline constexpr int64_t kCodeVersionCheckFailed = 0x40043;
// A get, delete or export of an automation through the operations of another kind.
inline constexpr int64_t kCodeWrongAutomationKind = 0x40044;
// A team data request without its team id.
inline constexpr int64_t kCodeTeamIDBlank = 0x40045;
// The automation's team is not among the user's teams.
inline constexpr int64_t kCodeTeamNotFound = 0x40045;
// A portal automation without its portal id.
inline constexpr int64_t kCodePortalIDNotSet = 0x40046;
// Start-up refused: chunk size, config file, database, listener.
inline constexpr int64_t kCodeStartup = 0x40047;
// The local API server stopped with a failure.
inline constexpr int64_t kCodeAPIServer = 0x40048;
// A custom expiry asked of a team that does not allow one.
inline constexpr int64_t kCodeCustomExpiryNotEnabled = 0x40049;
// An automation has nothing to do now: ask again later.
inline constexpr int64_t kCodeThrottle = 0x4004a;
// A watch on a folder could not be removed.
inline constexpr int64_t kCodeUnregisterWatch = 0x4004c;
// A file named for an upload is larger than the largest object a storage takes.
inline constexpr int64_t kCodeFileTooLarge = 0x4004d;
// An endpoint disabled while the agent runs in config mode.
inline constexpr int64_t kCodeConfigMode = 0x4004e;
// The package token has expired.
inline constexpr int64_t kCodePackageTokenExpired = 0x4004f;
// A required value is absent.
inline constexpr int64_t kCodeNilValue = 0x40050;
// A download manifest cannot be read.
inline constexpr int64_t kCodeBadManifest = 0x40051;
// A verified chunk set does not cover the item.
inline constexpr int64_t kCodeChunkSetIncomplete = 0x40052;
// A provisioning file's settings that cannot be applied.
inline constexpr int64_t kCodeInvalidProvisioning = 0x40053;
// No storage address to calibrate an interface with.
inline constexpr int64_t kCodeCalibrationURL = 0x40055;
// A disk write mode other than parallel and serial.
inline constexpr int64_t kCodeBadWriteMode = 0x40056;
// ErrIfaceDisabled.
inline constexpr int64_t kCodeIfaceDisabled = 0x40057;
// ErrUploadContainsNoItems; never retried.
inline constexpr int64_t kCodeUploadContainsNoItems = 0x40058;
// The disk test could not read its file back.
inline constexpr int64_t kCodeDiskReadTest = 0x40059;
// A disk's write mode could not be calibrated.
inline constexpr int64_t kCodeCalibrationFailed = 0x4005a;
// Transfers did not pause within the time allowed.
inline constexpr int64_t kCodePauseTimeout = 0x4005c;
// A listing needed more pages than a caller may ask for.
inline constexpr int64_t kCodePageLimit = 0x4005c;
// An automation's export string cannot be made.
inline constexpr int64_t kCodeEncodeAutomation = 0x4005d;
// An export string that is not base64 of the envelope's JSON.
inline constexpr int64_t kCodeDecodeAutomation = 0x4005e;
// An export string whose source names no kind, or no section of its kind.
inline constexpr int64_t kCodeInvalidEncodedAutomation = 0x4005f;
// ErrUploadItemAlreadyFinalized.
inline constexpr int64_t kCodeItemAlreadyFinalized = 0x40060;
// ErrAutomationManagerNotRunning.
inline constexpr int64_t kCodeAutomationManagerNotRunning = 0x40061;
// A growing file got shorter than what was already sent.
inline constexpr int64_t kCodeStreamShrank = 0x40062;
// A delete-after-upload path is not inside the uploaded folder.
inline constexpr int64_t kCodeUnsafeDeletePath = 0x40063;

// == Backend failures with a code of their own.

// A backend call answered with an error.
inline constexpr int64_t kCodeBackend = 0x5000;
// A backend call failed neither with an error answer nor on the network (an answer that could not be read, an
// unexpected success, a redirect); answered 502.
inline constexpr int64_t kCodeBackendCallFailed = 0x5001;
// A token from the backend cannot be parsed as a JWT.
inline constexpr int64_t kCodeBackendParseJWT = 0x5002;
// A backend answer lacks what it must hold.
inline constexpr int64_t kCodeBackendMissingData = 0x5003;
// A link read refused: the link's access limit is reached ("link_access_limit_exceeded").
inline constexpr int64_t kCodeLinkAccessLimitExceeded = 0x5004;
// A link read refused: locked after too many password attempts ("auth_locked_attempts").
inline constexpr int64_t kCodeAuthLockedAttempts = 0x5005;
// A link read refused: the link is disabled ("link_disabled").
inline constexpr int64_t kCodeLinkDisabled = 0x5006;
// A link read refused: the package is not finalized ("package_not_finalized").
inline constexpr int64_t kCodePackageNotFinalized = 0x5007;
// A package holds malware, or the list of its files with malware cannot be read.
inline constexpr int64_t kCodeMalware = 0x5008;
// A portal requires metadata forms, or a portal upload names no sender email.
inline constexpr int64_t kCodePortalFormRequired = 0x5009;
// The backend requires a second factor to log in.
inline constexpr int64_t kCodeMFAAuthenticationRequired = 0x500A;
// The team requires a second factor the user has not enabled.
inline constexpr int64_t kCodeMFANotEnabled = 0x500B;

// == Backend HTTP statuses: this plus the status's decimal digits read as hexadecimal.

// HTTPToBackendCode(0).
inline constexpr int64_t kCodeBackendHTTP = 0x50000;
// HTTPToBackendCode(400): the backend or a storage refused the request as malformed.
inline constexpr int64_t kCodeBadRequest = 0x50400;
// HTTPToBackendCode(401): a link's token refused.
inline constexpr int64_t kCodeUnauthorized = 0x50401;
// HTTPToBackendCode(403): access refused (an expired storage link).
inline constexpr int64_t kCodeForbidden = 0x50403;
// HTTPToBackendCode(404): the backend or a storage does not know the object.
inline constexpr int64_t kCodeNotFound = 0x50404;
// HTTPToBackendCode(418): the link password of a newly created automation link is refused.
inline constexpr int64_t kCodeBadLinkPassword = 0x50418;
// An answer without the portal it must hold.
inline constexpr int64_t kCodeNoPortalData = 0x50444;
// HTTPToBackendCode(500): the backend failed, or its answer lacks the data it must hold.
inline constexpr int64_t kCodeBackendServerError = 0x50500;
// A download stopped while it waited for a file slot.
inline constexpr int64_t kCodeNoFileSlot = 0x50500;

// == The record checks (pkg/jsonmodel). Reading and writing failures are wrapped in the caller's code.

// A record cannot be read.
inline constexpr int64_t kDecodeFailCode = 400;
// Several check failures.
inline constexpr int64_t kCompositeFailCode = 422;
// A record cannot be written.
inline constexpr int64_t kEncodeFailCode = 500;
// A value is not of its format.
inline constexpr int64_t kInvalidTypeCode = 601;
// A required value is missing.
inline constexpr int64_t kRequiredFailCode = 602;
// A text is longer than its maximum.
inline constexpr int64_t kTooLongFailCode = 603;
// A text is shorter than its minimum.
inline constexpr int64_t kTooShortFailCode = 604;
// A value is not one of the allowed ones.
inline constexpr int64_t kEnumFailCode = 606;
// A number is above its maximum.
inline constexpr int64_t kMaxFailCode = 608;
// A number is below its minimum.
inline constexpr int64_t kMinFailCode = 609;
// A list holds an item twice.
inline constexpr int64_t kUniqueFailCode = 610;
// A read-only value was sent in a request.
inline constexpr int64_t kReadOnlyFailCode = 619;

}  // namespace vusk::errors
