// OpenAI replies: the generated metadata packages.
#include "FuzzInput.h"

#include "Generation/LiveOpenAIMetadataGenerator.h"
#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)obrel::LiveOpenAIMetadataGenerator::parsePackages(obrel::fuzz::bytes(data, size).toByteArray());
    } catch (const obrel::JsonDecodeError &) {
    } catch (const obrel::OpenAIServiceError &) {
    }
    return 0;
}
