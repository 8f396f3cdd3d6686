/*
 * Declares the calls for a team's cards: a collection path, /cards, for creating and listing, and
 * an item path, /cards/{cardId}, for reading and deleting. Each operation has its own params
 * struct, a table that maps the fields to wire names, and an OperationInfo from which the answer
 * aliases are made. A caller fills the struct, and Client passes it on with the operation's
 * constant, so a path, its placeholders and its table have to be changed together.
 */
#pragma once

// A team's payment cards: created, listed, read and deleted.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/card.h"

namespace vusk::client::cards {

struct CreateCardParams : runtime::Params {
  // The request body is the same record type that comes back from the create and read calls. The
  // optional starts out empty, so assign a card before calling CreateCard.
  std::optional<client::records::Card> Card;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateCardParams[] = {
    runtime::Body<&CreateCardParams::Card>("card"),
    runtime::Path<&CreateCardParams::TeamID>("teamId"),
};
// Status 201 is the expected answer here, while the read and list operations expect 200.
inline constexpr runtime::OperationInfo kCreateCard{"createCard", "POST", "/v1/teams/{teamId}/cards",
                                                    kCreateCardParams};
using CreateCardCreated = runtime::Answer<kCreateCard, 201, client::records::Card>;
using CreateCardDefault = runtime::Default<kCreateCard>;

struct DeleteCardParams : runtime::Params {
  std::string CardID;
  std::string TeamID;
};
// Placeholders are matched by name and not by position: cardId is listed first although teamId
// comes first in the path. With TeamID t1 and CardID c9 the path becomes /v1/teams/t1/cards/c9.
inline constexpr runtime::ParamDecl kDeleteCardParams[] = {
    runtime::Path<&DeleteCardParams::CardID>("cardId"),
    runtime::Path<&DeleteCardParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kDeleteCard{"deleteCard", "DELETE",
                                                    "/v1/teams/{teamId}/cards/{cardId}", kDeleteCardParams};
using DeleteCardNoContent = runtime::Answer<kDeleteCard, 204>;
using DeleteCardDefault = runtime::Default<kDeleteCard>;

// The fields equal those of DeleteCardParams, but the types are unrelated, so params prepared for
// a read cannot be handed to DeleteCard by mistake.
struct GetCardParams : runtime::Params {
  // Both identifiers are required by the path, and since neither is an optional, a forgotten one
  // is simply an empty string.
  std::string CardID;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetCardParams[] = {
    runtime::Path<&GetCardParams::CardID>("cardId"),
    runtime::Path<&GetCardParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetCard{"getCard", "GET", "/v1/teams/{teamId}/cards/{cardId}",
                                                 kGetCardParams};
using GetCardOK = runtime::Answer<kGetCard, 200, client::records::Card>;
using GetCardDefault = runtime::Default<kGetCard>;

struct GetCardsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetCardsParams[] = {
    runtime::Path<&GetCardsParams::TeamID>("teamId"),
};
// Differs from createCard only in method, table and answer. The 200 list holds optionals, so an
// element can be empty and has to be tested before it is read; the single card of GetCardOK is not
// wrapped that way in its alias.
inline constexpr runtime::OperationInfo kGetCards{"getCards", "GET", "/v1/teams/{teamId}/cards",
                                                  kGetCardsParams};
using GetCardsOK = runtime::Answer<kGetCards, 200, std::vector<std::optional<client::records::Card>>>;
using GetCardsDefault = runtime::Default<kGetCards>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Lets code that holds only the interface destroy the concrete client correctly.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateCardCreated> CreateCard(const CreateCardParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteCardNoContent> DeleteCard(const DeleteCardParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCardOK> GetCard(const GetCardParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCardsOK> GetCards(const GetCardsParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const = 0;
  // The operations are const and this is not, so changing the transport needs non-const access to
  // the client.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Defines its own constructor, where inheriting the base's would do for two arguments, in order to
// pass kListingAnswerLimit as the third. The limit is given once for the client, so it is not tied
// to GetCards alone.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateCardCreated> CreateCard(const CreateCardParams* params,
                                                    const runtime::AuthHeaderWriter& auth,
                                                    const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteCardNoContent> DeleteCard(const DeleteCardParams* params,
                                                      const runtime::AuthHeaderWriter& auth,
                                                      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCardOK> GetCard(const GetCardParams* params, const runtime::AuthHeaderWriter& auth,
                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCardsOK> GetCards(const GetCardsParams* params,
                                           const runtime::AuthHeaderWriter& auth,
                                           const runtime::Options& options = {}) const override;
  // The interface does not know ServiceClient, so this override is what connects a swap requested
  // through ClientService to the base's ReplaceTransport.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::cards
