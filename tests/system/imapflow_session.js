// One imapflow session against the gateway, driven by test_imapflow.py: it logs in, lists the
// mailboxes, fetches INBOX, flags and moves the first message, appends a message with a date to
// Trash, then idles until INBOX grows. Each step's outcome is one JSON line on standard output; "idling" is written once the
// server has acknowledged IDLE, so that the test sends its message only then. After the move it waits for a line on
// standard input, so that the append cannot reach History before the test has checked what the move put there.
const { ImapFlow } = require('imapflow');
const fs = require('fs');

const [port, mode, user, pass, caFile, appendText, appendTime] = process.argv.slice(2);
const say = (entry) => process.stdout.write(JSON.stringify(entry) + '\n');
// A line from the test: it has looked at the files, so the next step may change them.
const input = require('readline').createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const checked = () => input.next();

const client = new ImapFlow({
    host: '127.0.0.1',
    port: Number(port),
    secure: mode === 'tls',
    doSTARTTLS: mode === 'starttls',
    tls: caFile ? { ca: fs.readFileSync(caFile) } : undefined,
    auth: { user, pass },
    logger: {
        debug: (entry) => entry.msg === 'Initiated IDLE, waiting for server input' && say({ idling: true }),
        warn: (entry) => console.error(JSON.stringify(entry)),
        error: (entry) => console.error(JSON.stringify(entry)),
    },
});

const flagsOf = (message) => [...message.flags].sort();

async function session() {
    await client.connect();
    say({ secure: client.secureConnection });
    say({ list: (await client.list()).map(({ path, specialUse }) => ({ path, specialUse: specialUse || null })) });

    await client.mailboxOpen('INBOX');
    const messages = [];
    for await (const message of client.fetch('1:*', { uid: true, flags: true, source: true }))
        messages.push({ uid: message.uid, flags: flagsOf(message), source: message.source.toString('base64') });
    say({ messages });

    const first = String(messages[0].uid);
    await client.messageFlagsAdd(first, ['\\Seen', '$Work'], { uid: true });
    const flagged = await client.fetchOne(first, { flags: true }, { uid: true });
    say({ flags: flagsOf(flagged) });

    const moved = await client.messageMove(first, 'Trash', { uid: true });
    say({ moved: { destination: moved.destination, uids: [...moved.uidMap.entries()] }, exists: client.mailbox.exists });
    await checked();

    const appended = await client.append('Trash', appendText, ['\\Seen'], new Date(Number(appendTime) * 1000));
    say({ appended: { destination: appended.destination, uid: appended.uid } });

    const grown = new Promise((resolve) => client.on('exists', resolve));
    const idling = client.idle();
    const { count, prevCount } = await grown;
    say({ grown: { count, prevCount } });
    await Promise.all([client.logout(), idling]);  // the LOGOUT ends the IDLE first
}

session().then(() => process.exit(0), (error) => {
    console.error(error.stack || String(error), error.responseText || '');
    process.exit(1);
});
