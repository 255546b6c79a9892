#!/bin/sh
# The shared library exports exactly its six entry points and the context
# interface.
set -eu
export LC_ALL=C
lib=$1
expected="KORA_ModbusReadFileReq KORA_ModbusWriteFileReq ModbusInit SetUartReceiveFun SetUartSendFrameFun filelink_free filelink_new filelink_read_file_req filelink_set_callbacks filelink_set_settings filelink_write_file_req test"
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exported: $actual"
    echo "expected: $expected"
    exit 1
fi
echo "exports ok: $actual"
