#!/bin/sh
# The service's part of the Debian package: its files, a systemd unit that
# systemd accepts and that keeps the sandbox it promises, and maintainer
# scripts that make the user dncd (in group dialout) once.
#   check_service_package.sh DEB UNPACKED_ROOT WORKDIR
set -u
deb=$1 root=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unit=usr/lib/systemd/system/dncd.service
for file in usr/bin/dncd "$unit" usr/share/man/man8/dncd.8.gz; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -q '^adduser' || fail "Depends lacks adduser"

# The unit says what the service's install promises, each line exactly.
for line in 'User=dncd' 'Group=dncd' 'SupplementaryGroups=dialout' 'StateDirectory=dncd' \
            'ExecStart=/usr/bin/dncd --data /var/lib/dncd' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
            'ProtectHome=yes' 'PrivateTmp=yes' 'CapabilityBoundingSet=' 'WantedBy=multi-user.target'; do
    grep -qxF "$line" "$root/$unit" || fail "the unit lacks $line"
done
# systemd's own reading of it, inside the unpacked root (with the targets it
# is ordered against): any complaint fails, also one it only warns about.
if command -v systemd-analyze > /dev/null; then
    for target in sysinit basic shutdown network multi-user; do
        for folder in /usr/lib/systemd/system /lib/systemd/system; do
            [ -f "$folder/$target.target" ] && { cp "$folder/$target.target" "$root/usr/lib/systemd/system/"; break; }
        done
    done
    systemd-analyze verify --man=no --root="$root" dncd.service > "$work/verify.txt" 2>&1 || fail "systemd rejects the unit"
    [ -s "$work/verify.txt" ] && fail "systemd-analyze verify: $(cat "$work/verify.txt")"
    # Its sandbox as systemd scores it (0 best, 10 worst): "OK" is below 4.
    systemd-analyze security --offline=yes "$root/$unit" > "$work/security.txt" 2>&1
    exposure=$(sed -n 's/.*Overall exposure level for dncd.service: \([0-9.]*\).*/\1/p' "$work/security.txt")
    echo "systemd's exposure level of the unit: ${exposure:-?}"
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e < 4.0) }' || fail "the unit's exposure level is ${exposure:-unknown}"
fi

# The maintainer scripts, run against stand-ins for the commands they call,
# which log their arguments: the user is made once, with group dialout.
for script in postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" "./$script" 2>/dev/null || { fail "no $script"; continue; }
    [ -x "$work/$script" ] || fail "$script is not executable"
    sh -n "$work/$script" || fail "$script does not parse"
done
stubs=$work/stubs
mkdir -p "$stubs"
for command in adduser systemctl; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$command" "$work" > "$stubs/$command"
done
# getent knows group dialout, and user dncd once the file "made" exists.
cat > "$stubs/getent" <<STUB
#!/bin/sh
[ "\$1 \$2" = "group dialout" ] && exit 0
[ "\$1 \$2" = "passwd dncd" ] && [ -f "$work/made" ] && exit 0
exit 2
STUB
chmod +x "$stubs"/*
PATH=$stubs:$PATH sh "$work/postinst" configure "" || fail "postinst configure failed"
touch "$work/made"
PATH=$stubs:$PATH sh "$work/postinst" configure 0.1 || fail "postinst configure (upgrade) failed"
PATH=$stubs:$PATH sh "$work/prerm" remove || fail "prerm remove failed"
PATH=$stubs:$PATH sh "$work/postrm" purge || fail "postrm purge failed"
grep -c -- '--system' "$work/calls" | grep -qx 1 || fail "the user is not made exactly once: $(cat "$work/calls")"
grep -qx 'adduser --system --group --home /var/lib/dncd --no-create-home --gecos dncd service dncd' "$work/calls" ||
    fail "the user is not made as a system user with its own group: $(cat "$work/calls")"
[ "$(grep -cx 'adduser dncd dialout' "$work/calls")" = 2 ] || fail "dncd is not put in group dialout: $(cat "$work/calls")"

# The unpacked service tried as the README says: dncd --demo with the
# unpacked ncsim beside it, and the unpacked dncctl listing its machines.
mkfifo "$work/dncd.out"
"$root/usr/bin/dncd" --demo --data "$work/demo" --listen 127.0.0.1:0 > "$work/dncd.out" 2> "$work/dncd.err" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
exec 4< "$work/dncd.out"
if read -r url <&4 && read -r word token <&4 && [ "$word" = token ]; then
    printf '%s\n' "$token" > "$work/token"
    # The demo's machines are online once their first state query answers.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        "$root/usr/bin/dncctl" --service "$url" --token-file "$work/token" machines > "$work/machines.txt" 2>&1 ||
            { fail "the unpacked dncctl could not list the machines: $(cat "$work/machines.txt")"; break; }
        [ "$(grep -c ' yes ' "$work/machines.txt")" -ge 6 ] && break
        sleep 0.5
    done
    [ "$(grep -c ' yes ' "$work/machines.txt")" -ge 6 ] || fail "the demo's machines are not online: $(cat "$work/machines.txt")"
else
    fail "the unpacked dncd --demo printed no URL and token: $(cat "$work/dncd.err")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "service package ok"
