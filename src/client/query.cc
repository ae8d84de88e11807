/*
 * Runs a query synchronously: it converts the payload to a ticket, starts the DoGet call and wraps
 * it in a result stream for JavaScript. The client keeps a weak reference to each stream's driver,
 * so that it can find the open ones without keeping them alive.
 */
#include "client/query.h"

#include <variant>

#include "bridge/classes.h"
#include "client/channel.h"
#include "client/client.h"
#include "client/options.h"
#include "flight/do_get.h"
#include "query/query_processor.h"
#include "query/result_driver.h"

namespace ombrix {

napi_value client_query(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_TRY(NativeClient * client, unwrap<NativeClient>(env, args.self, client_class()));
    OMBRIX_TRY(QueryPayload payload, to_query_payload(env, args[0]));
    // Tested before flight_client is dereferenced, but after the payload is converted, so a
    // malformed payload is reported first.
    if (client->closed) return ClientError(Status::GenericFailure, "Client is closed");
    std::string ticket = build_ticket(payload);
    const FlightClient& flight = *client->flight_client;
    // Blocks the JavaScript thread until the server answered with headers.
    auto started = flight::DoGetCall::start(flight.channel, flight.authorization, ticket);
    if (auto* failure = std::get_if<std::string>(&started)) {
      return ClientError(Status::GenericFailure, "DoGet failed: " + *failure);
    }
    // Expired entries go before a new one is added, so the list does not grow with every query: of
    // 3 entries with 2 expired, 1 stays.
    std::erase_if(client->open_streams, [](const auto& weak) { return weak.expired(); });
    std::weak_ptr<ResultDriver> opened;
    auto stream = start_result_stream(env, std::get<std::unique_ptr<flight::DoGetCall>>(std::move(started)),
                                      client->serializer, &opened);
    if (stream.ok()) client->open_streams.push_back(std::move(opened));
    return stream;
  });
}

}  // namespace ombrix
