// Validates glTF files with the Khronos glTF Validator and prints, per file,
// one line "FILE errors=E warnings=W infos=I hints=H" and then one line per
// message of severity error or warning. Exit code 0 when every file has no
// errors and no warnings, 1 otherwise, 2 when a file cannot be read.
//
// usage: node validate.js FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validateFile(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const folder = path.dirname(file);
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.join(folder, decodeURIComponent(uri)), (error, data) => {
          if (error) reject(error.toString());
          else resolve(new Uint8Array(data));
        });
      }),
  });
  const issues = report.issues;
  console.log(`${file} errors=${issues.numErrors} warnings=${issues.numWarnings} ` +
              `infos=${issues.numInfos} hints=${issues.numHints}`);
  for (const message of issues.messages) {
    if (message.severity <= 1) {
      console.log(`  ${message.severity === 0 ? 'error' : 'warning'} ${message.code} ` +
                  `${message.pointer || ''}: ${message.message}`);
    }
  }
  return issues.numErrors === 0 && issues.numWarnings === 0;
}

(async () => {
  let clean = true;
  for (const file of process.argv.slice(2)) {
    try {
      if (!(await validateFile(file))) clean = false;
    } catch (error) {
      console.log(`${file} cannot be validated: ${error}`);
      process.exit(2);
    }
  }
  process.exit(clean ? 0 : 1);
})();
