/* Links against filelink::filelink and calls into it: the header came from
 * the installed include directory, the symbols from the installed library,
 * the six exports and the context interface alike. */
#include <stdio.h>

#include <filelink.h>

int main(void) {
    uint8_t buffer[1024] = {0};
    uint16_t length = 1025;
    ModbusInit(1, 0, 0);
    /* Too long a request is refused before any callback is needed. */
    uint8_t tooLong = KORA_ModbusReadFileReq(1, &length, buffer);
    /* The same through a context of the host's own. */
    filelink_t *ctx = filelink_new(1, 0, 0);
    length = 1025;
    uint8_t contextTooLong = ctx ? filelink_read_file_req(ctx, 1, &length, buffer) : 0;
    filelink_free(ctx);
    int ok = test(2) == 22 && test(0) == 255 && tooLong == 3 && contextTooLong == 3;
    printf("test(2)=%d test(0)=%d too long=%u context too long=%u\n", (int)test(2), (int)test(0), (unsigned)tooLong,
           (unsigned)contextTooLong);
    return ok ? 0 : 1;
}
