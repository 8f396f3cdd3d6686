/*
 * Carries out the four card operations by passing the caller's arguments to runtime::Call with the
 * matching constants from the header. The bodies differ only in the operation and answer types
 * they name, so those three names have to belong to the same operation.
 */
#include "client/billing/cards/cards.h"

namespace vusk::client::cards {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Every call builds a separate client, and the constructor in the header adds the answer limit
  // that New does not take.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateCardCreated> Client::CreateCard(const CreateCardParams* params,
                                                          const runtime::AuthHeaderWriter& auth,
                                                          const runtime::Options& options) const {
  return runtime::Call<CreateCardDefault, CreateCardCreated>(*this, kCreateCard, params, &auth, options);
}

runtime::CallResult<DeleteCardNoContent> Client::DeleteCard(const DeleteCardParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options) const {
  // Success is a 204 without a record type; read the card with GetCard beforehand if its details
  // are still needed.
  return runtime::Call<DeleteCardDefault, DeleteCardNoContent>(*this, kDeleteCard, params, &auth, options);
}

runtime::CallResult<GetCardOK> Client::GetCard(const GetCardParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options) const {
  return runtime::Call<GetCardDefault, GetCardOK>(*this, kGetCard, params, &auth, options);
}

runtime::CallResult<GetCardsOK> Client::GetCards(const GetCardsParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options) const {
  // Returns the whole list type at once; the params offer no page or limit field.
  return runtime::Call<GetCardsDefault, GetCardsOK>(*this, kGetCards, params, &auth, options);
}

}  // namespace vusk::client::cards
