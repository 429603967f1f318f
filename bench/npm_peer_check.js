// The peer of the window benchmark: Google's generated Node client
// (@googleapis/safebrowsing) checks a URL file through threatMatches.find against
// a lookup-standin on loopback, in batches of the window's size from as many
// concurrent callers as the window has check workers.
//
//   NODE_PATH=/tmp/perf4-npm/node_modules NODE_EXTRA_CA_CERTS=ca.pem \
//     node npm_peer_check.js --root https://127.0.0.1:PORT/ --key-file KEY \
//       --urls FILE [--batch 500] [--parallel 4]
//
// Prints "peer-check-seconds S matches M" (from the first request to the last
// answer; reading the file and loading the client are not counted) and exits
// non-zero when a request failed.
'use strict';

const fs = require('fs');
const {safebrowsing} = require('@googleapis/safebrowsing');

function parseArgs(argv) {
    const args = {batch: 500, parallel: 4};
    for (let i = 2; i + 1 < argv.length; i += 2) {
        const value = argv[i + 1];
        switch (argv[i]) {
        case '--root': args.root = value; break;
        case '--key-file': args.keyFile = value; break;
        case '--urls': args.urls = value; break;
        case '--batch': args.batch = Number(value); break;
        case '--parallel': args.parallel = Number(value); break;
        default: throw new Error('unknown flag ' + argv[i]);
        }
    }
    if (!args.root || !args.keyFile || !args.urls || !(args.batch > 0) || !(args.parallel > 0)) {
        throw new Error('usage: --root URL --key-file FILE --urls FILE [--batch N] [--parallel N]');
    }
    return args;
}

async function main() {
    const args = parseArgs(process.argv);
    const key = fs.readFileSync(args.keyFile, 'utf8').split(/\r?\n/)[0];
    const urls = fs.readFileSync(args.urls, 'utf8').split(/\r?\n/).filter((line) => line !== '');
    const batches = [];
    for (let at = 0; at < urls.length; at += args.batch) {
        batches.push(urls.slice(at, at + args.batch));
    }
    const client = safebrowsing({version: 'v4', rootUrl: args.root});

    let next = 0;
    let matches = 0;
    let failed = 0;
    // Each caller takes the next batch as soon as its last one is answered, as
    // the window's workers do.
    const caller = async () => {
        for (let i = next++; i < batches.length; i = next++) {
            try {
                const answer = await client.threatMatches.find({
                    key,
                    requestBody: {
                        client: {clientId: 'Tarnwick', clientVersion: '1.0'},
                        threatInfo: {
                            threatTypes: ['MALWARE', 'SOCIAL_ENGINEERING', 'UNWANTED_SOFTWARE',
                                'POTENTIALLY_HARMFUL_APPLICATION'],
                            platformTypes: ['ANY_PLATFORM'],
                            threatEntryTypes: ['URL'],
                            threatEntries: batches[i].map((url) => ({url})),
                        },
                    },
                });
                matches += (answer.data.matches || []).length;
            } catch (error) {
                ++failed;
                if (failed === 1) {
                    console.error('request failed: ' + error.message);
                }
            }
        }
    };
    const start = process.hrtime.bigint();
    await Promise.all(Array.from({length: args.parallel}, caller));
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(`peer-check-seconds ${seconds.toFixed(3)} matches ${matches} failed ${failed}`);
    process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((error) => {
    console.error(error.message);
    process.exitCode = 2;
});
